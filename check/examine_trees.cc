// What the tree command would remove of a subdirectory that an index line names, looked at
// with the deletion rule and without changing anything.
#include <dirent.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check/examiner.h"
#include "dos/dos_error.h"
#include "host/directory_reader.h"
#include "host/unique_fd.h"

namespace cw::check {
namespace {

// A tree is looked at this deep; below it the check says it did not look.
constexpr int kMaxTreeDepth = 256;

// What the tree command would remove below the directory `name` of `parent_fd`: every entry
// that the deletion rule lets go (newcomers stay, with the folders above them; other file
// systems are never entered). Looks only; one descriptor per level, at most kMaxTreeDepth
// levels.
void summarize_tree(int parent_fd, dev_t device, const std::string& name,
                    const std::string& host_path, const std::optional<NewcomerRule>& rule,
                    const HeldEntries* held, TreeSummary& summary) {
  struct Level {
    UniqueFd fd;
    std::string path;
    std::vector<std::string> pending;
    bool keeps = false;  // something below stays, and so does this folder
  };
  std::vector<Level> levels;
  auto kept = [&](Keeping keeping) {
    summary.kept.push_back(std::move(keeping));
    if (!levels.empty()) levels.back().keeps = true;
  };
  auto kept_by_rule = [&](const std::string& child, const std::string& path,
                          const EntryStatus& st) {
    const Decision decision = decide(st, EntryPlace::kInsideTree, device, rule, held);
    if (decision.deletes) return false;
    kept({child, path,
          std::string(decision.why) + (st.is_directory() ? ": kept whole, with the folders above it"
                                                         : ": kept, with the folders above it")});
    return true;
  };
  auto enter = [&](int from_fd, const std::string& child, const std::string& path) {
    OpenedSubdirectory opened = open_subdirectory(from_fd, device, child.c_str());
    if (!opened.opened()) {
      if (opened.refusal == SubdirectoryRefusal::kOtherFileSystem)
        kept_by_rule(child, path, opened.status);
      else if (opened.refusal != SubdirectoryRefusal::kMissing)
        kept({child, path, "cannot be entered"});
      return;
    }
    if (kept_by_rule(child, path, opened.status)) return;
    if (static_cast<int>(levels.size()) >= kMaxTreeDepth) {
      summary.too_deep = true;
      return;
    }
    Level level{std::move(opened.fd), path, {}, false};
    levels.push_back(std::move(level));
    Level& here = levels.back();
    try {
      DirectoryReader reader(here.fd.get());
      while (const dirent64* found = reader.next()) {
        const std::string entry_path = path + "/" + found->d_name;
        const std::optional<EntryStatus> st = status_of(here.fd.get(), found->d_name);
        if (!st) continue;
        if (st->is_directory()) {
          here.pending.emplace_back(found->d_name);
        } else if (!kept_by_rule(found->d_name, entry_path, *st)) {
          ++summary.entries;
          summary.bytes += st->size;
        }
      }
    } catch (const DosError& failure) {
      kept({child, path, "cannot be read: " + described_error(failure.number())});
    }
  };
  enter(parent_fd, name, host_path);
  while (!levels.empty()) {
    Level& top = levels.back();
    if (top.pending.empty()) {
      const bool keeps = top.keeps;
      if (keeps) summary.kept_folders.insert(top.path);
      levels.pop_back();
      if (keeps && !levels.empty()) levels.back().keeps = true;
      if (!keeps) ++summary.entries;  // an emptied folder goes too
      continue;
    }
    const std::string child = std::move(top.pending.back());
    top.pending.pop_back();
    enter(top.fd.get(), child, top.path + "/" + child);
  }
}

}  // namespace

void Examiner::look_at_tree(const std::string& line, HostDirectory& folder,
                            const IndexedEntry& entry, const EntryStatus& status,
                            const std::string& host_path) {
  if (entry.kind != EntryKind::kDirectory) {
    keep(line, host_path, "named as a folder, but it is a file or a link: left alone");
    return;
  }
  const Decision decision =
      decide(status, EntryPlace::kTopDirectory, folder.device, newcomer_rule_, held_.get());
  if (!decision.deletes) {
    keep(line, host_path, why_kept(decision, status));
    return;
  }
  TreeSummary summary;
  summarize_tree(folder.fd.get(), folder.device, entry.host_name, host_path, newcomer_rule_,
                 held_.get(), summary);
  deleted_.insert(host_path);
  accounted_.insert(host_path);
  for (Keeping& kept : summary.kept) report_.keepings.push_back(std::move(kept));
  if (summary.too_deep)
    report_.keepings.push_back(
        {line, host_path,
         "deeper than " + std::to_string(kMaxTreeDepth) +
             " levels: the check did not look further (a run removes it all the same)"});
  if (summary.kept.empty()) {
    report_.deletions.push_back(
        {line, entry.dos_name, host_path, "directory tree", summary.bytes, summary.entries});
    return;
  }
  // Something inside stays, and so does the tree: what goes is each entry of its kept
  // folders that nothing inside keeps, as the tree command removes it.
  std::set<std::string> kept_paths;
  for (const Keeping& kept : report_.keepings) kept_paths.insert(kept.host_path);
  list_parts_that_go(line, entry.dos_name, folder, entry.host_name, host_path, summary, kept_paths);
}

// The entries below the kept folders of a tree that go, each as one deletion; the kept
// folders themselves as kept. One descriptor per level of kept folders.
void Examiner::list_parts_that_go(const std::string& line, const std::string& dos_name,
                                  const HostDirectory& folder, const std::string& host_name,
                                  const std::string& host_path, const TreeSummary& summary,
                                  const std::set<std::string>& kept_paths) {
  struct Pending {
    UniqueFd fd;
    std::string path;
  };
  std::vector<Pending> pending;
  OpenedSubdirectory top = open_subdirectory(folder.fd.get(), folder.device, host_name.c_str());
  if (!top.opened()) return;
  pending.push_back({std::move(top.fd), host_path});
  while (!pending.empty()) {
    Pending here = std::move(pending.back());
    pending.pop_back();
    report_.keepings.push_back({line, here.path, "holds entries that stay: kept with them"});
    try {
      DirectoryReader reader(here.fd.get());
      while (const dirent64* found = reader.next()) {
        const std::string path = here.path + "/" + found->d_name;
        if (kept_paths.count(path)) continue;
        const std::optional<EntryStatus> st = status_of(here.fd.get(), found->d_name);
        if (!st) continue;
        if (!st->is_directory()) {
          report_.deletions.push_back(
              {line, dos_name, path, st->is_link() ? "link in a kept tree" : "file in a kept tree",
               st->size, 1});
          continue;
        }
        if (summary.kept_folders.count(path)) {
          OpenedSubdirectory opened =
              open_subdirectory(here.fd.get(), folder.device, found->d_name);
          if (opened.opened()) pending.push_back({std::move(opened.fd), path});
          continue;
        }
        TreeSummary part;
        summarize_tree(here.fd.get(), folder.device, found->d_name, path, newcomer_rule_,
                       held_.get(), part);
        report_.deletions.push_back(
            {line, dos_name, path, "directory tree in a kept tree", part.bytes, part.entries});
      }
    } catch (const DosError&) {
      // Told already by the summary: the folder cannot be read.
    }
  }
}

}  // namespace cw::check
