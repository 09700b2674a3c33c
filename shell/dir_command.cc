// DIR [path]: the listing that the index rebuild cuts at fixed columns.
//
// Headings, totals and messages begin with a blank, "." and ".." come first, and every
// listed entry has exactly one line of its own. Hidden entries, system entries and
// directories on another file system are left out; symbolic links are files, never
// followed.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "dos/dos_error.h"
#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "dos/wildcard.h"
#include "host/entry_status.h"
#include "names/directory_index.h"
#include "shell/builtins.h"
#include "shell/dir_listing.h"
#include "shell/listing_line.h"

namespace cw {
namespace {

struct ListingTarget {
  char drive = 'C';
  std::vector<std::string> components;  // of the listed directory, below the root
  std::string pattern;                  // empty: every entry

  std::string shown() const {
    std::string text = std::string(1, drive) + ":\\";
    for (std::size_t i = 0; i < components.size(); ++i) text += (i ? "\\" : "") + components[i];
    return text;
  }
};

ListingTarget target_of(std::string_view argument, const DriveMap& drives) {
  const DosPath path = make_absolute(argument, PathForm::kShaped, Wildcards::kAllowed,
                                     [&drives](char letter) { return drives.is_mapped(letter); });
  ListingTarget target{path.drive, path.directories, {}};
  if (has_wildcards(path.name))
    target.pattern = path.name;
  else if (!path.name.empty())
    target.components.push_back(path.name);
  return target;
}

struct ListedDirectory {
  UniqueFd fd;
  EntryStatus own;
  EntryStatus parent;
};

// Opens the listed directory. Only its parent is resolved through the tree; the listed one
// is read once by the lister.
std::optional<ListedDirectory> open_listed(HostTree& tree, const ListingTarget& target) {
  ListedDirectory listed;
  if (target.components.empty()) {
    listed.fd = tree.drives().open_root(target.drive);
    const std::optional<EntryStatus> own = status_of(listed.fd.get(), "");
    if (!own) return std::nullopt;
    listed.own = *own;
    listed.parent = *own;  // what lies above a drive's root is no part of the drive
    return listed;
  }
  const std::vector<std::string> above(target.components.begin(), target.components.end() - 1);
  HostDirectory& parent = tree.directory(target.drive, above);
  const IndexedEntry* entry = tree.find(parent, target.components.back());
  if (!entry || entry->kind != EntryKind::kDirectory) return std::nullopt;
  // A mount point is never entered, except on the way to the folder that the run works in.
  OpenedSubdirectory opened =
      open_subdirectory(parent.fd.get(), parent.device, entry->host_name.c_str(), {},
                        tree.file_systems_for(target.drive, target.components));
  if (!opened.opened()) return std::nullopt;
  const std::optional<EntryStatus> parent_status = status_of(parent.fd.get(), "");
  if (!parent_status) return std::nullopt;
  listed.fd = std::move(opened.fd);
  listed.own = opened.status;
  listed.parent = *parent_status;
  return listed;
}

class Lister {
 public:
  Lister(OutputBuffer& out, const ListingTarget& target, const ListedDirectory& listed)
      : out_(out), target_(target), listed_(listed) {}

  void list(const DirectoryIndex& index) {
    bool any = false;
    // Read until the first entry to list: "File not found" comes before any line.
    for_each_listable(index, [&](const ListedName& name) {
      any = line_for(name).has_value();
      return !any;
    });
    if (!any) {
      out_.line(" File not found");
      return;
    }
    print_dot(".", listed_.own);
    print_dot("..", listed_.parent);
    // A termination request does not cut the listing short: the run that asked for it
    // finishes its index from it. Only a second request ends the command, between lines.
    for_each_listable(index, [&](const ListedName& name) {
      print_entry(name);
      return true;
    });
    print_totals();
  }

 private:
  bool selected(std::string_view dos_name) const {
    return target_.pattern.empty() || wildcard_matches(target_.pattern, dos_name);
  }

  // The line of an entry as the host has it now, or nullopt when it is not to be listed
  // (gone, turned into a system entry, or a directory on another file system).
  std::optional<ListingLine> line_for(const ListedName& name) const {
    if (!selected(name.dos())) return std::nullopt;
    const std::optional<EntryStatus> st = status_of(listed_.fd.get(), name.host.data());
    if (!st) return std::nullopt;
    ListingLine line{name.dos(), st->is_directory(), 0, st->modified, {}};
    if (line.directory && !may_enter(*st, listed_.own.device))
      return std::nullopt;  // a mount point: a system entry
    if (!line.directory && !st->is_regular() && !st->is_link()) return std::nullopt;
    if (!line.directory) line.size = st->size;
    if (to_upper_ascii(name.host) != name.dos()) line.long_name = name.host;
    return line;
  }

  void print_dot(std::string_view name, const EntryStatus& st) {
    if (!selected(name)) return;
    write_line({name, true, 0, st.modified, {}});
  }

  void print_entry(const ListedName& name) {
    const std::optional<ListingLine> line = line_for(name);
    if (!line) return;
    write_line(*line);
    if (line->directory) {
      ++directories_;
    } else {
      ++files_;
      bytes_ += line->size;
    }
  }

  void write_line(const ListingLine& line) {
    line_text_.clear();
    append_listing_line(line_text_, line);
    out_.write(line_text_);
  }

  void print_totals() {
    char totals[96];
    std::snprintf(totals, sizeof totals, "%9llu file(s) %14llu bytes",
                  static_cast<unsigned long long>(files_), static_cast<unsigned long long>(bytes_));
    out_.line(totals);
    std::snprintf(totals, sizeof totals, "%9llu dir(s)",
                  static_cast<unsigned long long>(directories_));
    out_.line(totals);
  }

  OutputBuffer& out_;
  const ListingTarget& target_;
  const ListedDirectory& listed_;
  std::string line_text_;  // reused, so printing allocates nothing per entry
  std::uint64_t files_ = 0;
  std::uint64_t directories_ = 0;
  std::uint64_t bytes_ = 0;
};

void print_headings(OutputBuffer& out, const ListingTarget& target) {
  out.line(std::string(" Volume in drive ") + target.drive + " has no label");
  out.line(" Directory of " + target.shown());
  out.line("");
}

}  // namespace

void run_dir(const std::vector<std::string>& arguments, ShellContext& context) {
  if (arguments.size() > 1) {
    context.out.line(" Too many parameters");
    return;
  }
  HostTree& tree = context.files.tree();
  ListingTarget target;
  try {
    target = target_of(arguments.empty() ? "\\" : arguments.front(), tree.drives());
  } catch (const DosError& error) {
    context.out.line(error.number() == err::kDeviceUnavailable ? " Invalid drive"
                                                               : " File not found");
    return;
  }
  std::optional<ListedDirectory> listed;
  try {
    listed = open_listed(tree, target);
  } catch (const DosError& error) {
    if (error.number() == err::kDeviceUnavailable) {
      context.out.line(" Invalid drive");
      return;
    }
  }
  print_headings(context.out, target);
  if (!listed) {
    context.out.line(" File not found");
    return;
  }
  const DirectoryIndex index = DirectoryIndex::read_for_one_walk(listed->fd.get());
  Lister(context.out, target, *listed).list(index);
}

}  // namespace cw
