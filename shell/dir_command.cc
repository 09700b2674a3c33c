// DIR [path]: the listing that the index rebuild cuts at fixed columns.
//
// Headings, totals and messages begin with a blank, "." and ".." come first, and every
// listed entry has exactly one line of its own. Hidden entries, system entries and
// directories on another file system are left out; symbolic links are files, never
// followed.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/dos_path.h"
#include "platform/mount_point.h"
#include "platform/wildcard.h"
#include "shell/builtins.h"
#include "shell/compact_directory.h"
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
  struct stat own {};
  struct stat parent {};
};

struct stat stat_of(int fd, const char* name) {
  struct stat st {};
  fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW);
  return st;
}

// Opens the listed directory. Only its parent is resolved through the tree, which reads
// each directory it passes; the listed one is read once, compactly, by the lister.
std::optional<ListedDirectory> open_listed(HostTree& tree, const ListingTarget& target) {
  ListedDirectory listed;
  if (target.components.empty()) {
    listed.fd = tree.drives().open_root(target.drive);
    if (fstat(listed.fd.get(), &listed.own) != 0) return std::nullopt;
    listed.parent = listed.own;  // what lies above a drive's root is no part of the drive
    return listed;
  }
  const std::vector<std::string> above(target.components.begin(), target.components.end() - 1);
  HostDirectory& parent = tree.directory(target.drive, above);
  const IndexedEntry* entry = tree.find(parent, target.components.back());
  if (!entry || entry->kind != EntryKind::kDirectory) return std::nullopt;
  listed.fd = UniqueFd(openat(parent.fd.get(), entry->host_name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!listed.fd.valid() || fstat(listed.fd.get(), &listed.own) != 0) return std::nullopt;
  if (listed.own.st_dev != parent.device || is_mount_root(listed.fd.get(), ""))
    return std::nullopt;  // a mount point is never entered
  listed.parent = stat_of(parent.fd.get(), ".");
  return listed;
}

class Lister {
 public:
  Lister(OutputBuffer& out, const ListingTarget& target, const ListedDirectory& listed)
      : out_(out), target_(target), listed_(listed) {}

  void list(const CompactDirectory& directory) {
    if (!any_listable(directory)) {
      out_.line(" File not found");
      return;
    }
    print_dot(".", listed_.own);
    print_dot("..", listed_.parent);
    for (const CompactEntry& entry : directory.entries()) print_entry(entry);
    print_totals();
  }

 private:
  bool selected(std::string_view dos_name) const {
    return target_.pattern.empty() || wildcard_matches(target_.pattern, dos_name);
  }

  // The line of an entry as the host has it now, or nullopt when it is not to be listed
  // (gone, turned into a system entry, or a directory on another file system).
  std::optional<ListingLine> line_for(const CompactEntry& entry, struct stat& st) const {
    if (!selected(entry.dos())) return std::nullopt;
    if (fstatat(listed_.fd.get(), entry.host_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::nullopt;
    ListingLine line{entry.dos(), S_ISDIR(st.st_mode), 0, st.st_mtime, {}};
    if (line.directory &&
        (st.st_dev != listed_.own.st_dev || is_mount_root(listed_.fd.get(), entry.host_name)))
      return std::nullopt;  // a mount point: a system entry
    if (!line.directory && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return std::nullopt;
    if (!line.directory) line.size = static_cast<std::uint64_t>(st.st_size);
    if (to_upper_ascii(entry.host()) != entry.dos()) line.long_name = entry.host();
    return line;
  }

  bool any_listable(const CompactDirectory& directory) const {
    struct stat st;
    for (const CompactEntry& entry : directory.entries())
      if (line_for(entry, st)) return true;
    return false;
  }

  void print_dot(std::string_view name, const struct stat& st) {
    if (!selected(name)) return;
    write_line({name, true, 0, st.st_mtime, {}});
  }

  void print_entry(const CompactEntry& entry) {
    struct stat st;
    const std::optional<ListingLine> line = line_for(entry, st);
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
  Lister(context.out, target, *listed).list(CompactDirectory::read(listed->fd.get()));
}

}  // namespace cw
