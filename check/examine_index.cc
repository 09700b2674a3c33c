// The purge as a run would go through it: each line of the index, what it deletes and what
// it keeps and why, and the folder's entries that no line names.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "check/examiner.h"
#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "dos/wildcard.h"
#include "drives/host_folder_walk.h"
#include "phases/command_lines.h"
#include "phases/own_files.h"
#include "safety/scope_guard.h"

namespace cw::check {
namespace {

constexpr int kIndexNumber = 3;

// A moment as local time to the millisecond: "2026-12-30 10:03:17.123".
std::string moment_text(const timespec& moment) {
  struct tm local {};
  char date[40] = "?";
  if (localtime_r(&moment.tv_sec, &local))
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03ld", date, moment.tv_nsec / 1'000'000);
  return text;
}

}  // namespace

void Examiner::look_at_purge() {
  if (!refused_.empty()) {
    report_.nothing_deleted_because = "the temp folder is refused: " + refused_;
  } else if (report_.temp_host_path.empty()) {
    report_.nothing_deleted_because = "the temp folder cannot be found";
  }
  try {
    files_.tree().directory('C', {});
    files_.open(kIndexFilePath, kIndexNumber, OpenMode::kReadLines);
  } catch (const DosError& failure) {
    files_.close_all();
    const bool no_index_yet = failure.number() == err::kFileNotFound || drive_c_pending_creation();
    // An index that is there and cannot be read (a folder or a special file of that name,
    // or no permission) cannot be replaced either: no run deletes anything while it stays.
    index_unusable_ = !no_index_yet;
    if (index_unusable_)
      add("index", Verdict::kProblem, kIndexFilePath,
          "cannot be read: " + described_error(failure.number()) +
              "; no run deletes anything until it can be");
    if (report_.nothing_deleted_because.empty())
      report_.nothing_deleted_because =
          no_index_yet ? "there is no index yet: the next run only records what the folder holds"
                       : "the index " + std::string(kIndexFilePath) +
                             " cannot be read: " + described_error(failure.number());
    look_at_folder_entries();
    return;
  }
  if (report_.nothing_deleted_because.empty()) {
    if (const std::optional<std::string> why = guards_.begin_purge(temp_folder_))
      report_.nothing_deleted_because = *why;
    else {
      newcomer_rule_ = files_.newcomer_rule();  // the very rules the purge would go by
      held_ = files_.held_entries();
    }
    guards_.purge_ended();
  }
  try {
    while (!files_.at_end(kIndexNumber)) {
      std::string line;
      bool whole = false;
      try {
        line = files_.read_line(kIndexNumber);
        whole = files_.last_line_whole(kIndexNumber);
      } catch (const DosError& failure) {
        report_.keepings.push_back(
            {"(a line)", "", "cannot be read as a line: " + described_error(failure.number())});
        continue;
      }
      look_at_line(line, whole);
    }
  } catch (const DosError& failure) {
    report_.keepings.push_back(
        {"(the rest of the index)", "", "cannot be read: " + described_error(failure.number())});
  }
  files_.close_all();
  look_at_folder_entries();
}

void Examiner::keep(const std::string& what, const std::string& host_path, const std::string& why) {
  report_.keepings.push_back({what, host_path, why});
  if (!host_path.empty()) accounted_.insert(host_path);
}

// Why the deletion rule keeps an entry, in the check's words.
std::string Examiner::why_kept(const Decision& decision, const EntryStatus& entry) const {
  switch (decision.reason) {
    case KeepReason::kNewcomer:
      if (newcomer_rule_->is_unknown_directory(entry))
        return "a directory that the previous listing did not hold (moved in or made since): a "
               "newcomer, kept whole and never entered";
      return newcomer_why();
    case KeepReason::kReadOnly:
      return "read-only (owner write bit clear): kept, and tried again next run";
    default:
      return std::string(decision.why);
  }
}

std::string Examiner::newcomer_why() const {
  return "born, moved in or changed at or after the previous listing began (" +
         moment_text(newcomer_rule_->listing_began) +
         (newcomer_rule_->foreign_clock ? ", less an hour for another machine's clock" : "") +
         "): a newcomer, never deleted";
}

Examiner::LineTarget Examiner::target_of(const std::string& line) {
  const bool directory = line.back() == '\\';
  DosPath path = make_absolute(report_.temp_directory + line, PathForm::kShaped,
                               directory ? Wildcards::kRefused : Wildcards::kAllowed,
                               [this](char letter) { return drives_.is_mapped(letter); });
  std::string name = path.name;
  if (directory) {
    name = path.directories.back();
    path.directories.pop_back();
  }
  return {&files_.tree().directory(path.drive, path.directories), name};
}

// The host path of the entry that an index line names, or "" for none (or a pattern).
std::string Examiner::host_path_named_by(const std::string& line) {
  if (has_index_wildcards(line)) return {};
  try {
    const LineTarget target = target_of(line);
    const IndexedEntry* entry = files_.tree().find(*target.dir, target.name);
    return entry ? target.dir->host_path + "/" + entry->host_name : std::string();
  } catch (const DosError&) {
    return {};
  }
}

// A line with a wildcard: the files it matches, in the order delete-files takes them,
// each deleted until the deletion rule keeps one, and the line stops there; a newcomer is
// passed over.
void Examiner::look_at_pattern(const std::string& line, const LineTarget& target) {
  bool matched = false;
  for (const IndexedEntry& entry : target.dir->index.entries()) {
    if (!is_deletable_match(entry) || !wildcard_matches(target.name, entry.dos_name)) continue;
    matched = true;
    const std::string host_path = target.dir->host_path + "/" + entry.host_name;
    if (deleted_.count(host_path)) continue;  // a line before deletes it
    const std::optional<EntryStatus> status =
        status_of(target.dir->fd.get(), entry.host_name.c_str());
    if (!status) continue;
    const Decision decision =
        decide(*status, EntryPlace::kTopFile, target.dir->device, newcomer_rule_, held_.get());
    if (decision.passed_over_by_patterns()) {
      keep(line, host_path, why_kept(decision, *status) + "; the line passes over it");
      continue;
    }
    if (!decision.deletes) {
      keep(line, host_path,
           why_kept(decision, *status) +
               "; the line stops here: the files it matches after this one "
               "stay this run");
      return;
    }
    deleted_.insert(host_path);
    accounted_.insert(host_path);
    report_.deletions.push_back(
        {line, entry.dos_name, host_path, status->is_link() ? "link" : "file", status->size, 1});
  }
  if (!matched) keep(line, "", "matches nothing in the folder");
}

void Examiner::look_at_line(const std::string& line, bool whole) {
  if (!is_index_entry(line)) {
    keep(visible_bytes(line), "",
         long_name_refusal(line).value_or(
             "names nothing inside the folder (a drive, a leading \\, a . or .. component, a "
             "blank or a control byte)"));
    return;
  }
  if (!whole) {
    keep(line, "", "the last line has no CR LF: its writer did not finish it");
    return;
  }
  if (!report_.nothing_deleted_because.empty()) {
    // With the entry it names, so that the folder's entries below do not give that one
    // again as one that no line names.
    keep(line, host_path_named_by(line),
         "nothing is deleted this run: " + report_.nothing_deleted_because);
    return;
  }
  if (!temp_folder(nullptr)) return;
  const bool directory = line.back() == '\\';
  LineTarget target;
  try {
    target = target_of(line);
  } catch (const RefusedWay& refused) {
    keep(line, refused.where(), refused.why());  // as the run's log says it
    return;
  } catch (const DosError& failure) {
    keep(line, "", "names nothing: " + described_error(failure.number()));
    return;
  }
  if (has_index_wildcards(line)) {
    look_at_pattern(line, target);
    return;
  }
  HostDirectory* folder = target.dir;
  const IndexedEntry* entry = files_.tree().find(*folder, target.name);
  if (!entry) {
    keep(line, "", "matches nothing in the folder");
    return;
  }
  const std::string host_path = folder->host_path + "/" + entry->host_name;
  if (deleted_.count(host_path)) {
    keep(line, host_path, "named again: the line before already deletes it");
    return;
  }
  if (entry->hidden) {
    keep(line, host_path, "hidden (its name begins with \".\"): never deleted");
    return;
  }
  const std::optional<EntryStatus> status = status_of(folder->fd.get(), entry->host_name.c_str());
  if (!status) {
    keep(line, host_path, "cannot be looked at");
    return;
  }
  if (entry->kind == EntryKind::kSystem ||
      (entry->kind == EntryKind::kDirectory && !HostTree::may_enter(*folder, *entry))) {
    keep(line, host_path, "a system entry or another file system: never deleted or entered");
    return;
  }
  if (directory) {
    look_at_tree(line, *folder, *entry, *status, host_path);
    return;
  }
  if (entry->kind != EntryKind::kFile) {
    keep(line, host_path, "a folder, named without \"\\\": deleting files matches no folder");
    return;
  }
  const Decision decision =
      decide(*status, EntryPlace::kTopFile, folder->device, newcomer_rule_, held_.get());
  if (!decision.deletes) {
    keep(line, host_path, why_kept(decision, *status));
    return;
  }
  deleted_.insert(host_path);
  accounted_.insert(host_path);
  report_.deletions.push_back(
      {line, entry->dos_name, host_path, status->is_link() ? "link" : "file", status->size, 1});
}

// The folder's entries that no line accounts for: hidden and system ones, which a run
// never lists, and the ones the next run records for the run after it.
void Examiner::look_at_folder_entries() {
  HostDirectory* folder = report_.temp_host_path.empty() ? nullptr : temp_folder(nullptr);
  if (!folder || !refused_.empty()) return;
  for (const IndexedEntry& entry : folder->index.entries()) {
    const std::string host_path = folder->host_path + "/" + entry.host_name;
    if (accounted_.count(host_path)) continue;
    std::string why;
    if (entry.hidden)
      why = "hidden (its name begins with \".\"): never listed or deleted";
    else if (entry.kind == EntryKind::kSystem ||
             (entry.kind == EntryKind::kDirectory && !HostTree::may_enter(*folder, entry)))
      why = "a system entry (socket, FIFO, device) or another file system: never listed";
    else if (entry.ambiguous)
      why = "its DOS name is shared with another entry: never listed or deleted by name";
    else if (index_unusable_)
      why = "not in the index, and no run records it while the index cannot be replaced";
    else if (listing_line_problem(report_.temp_directory))
      why = "not in the index, and no run records it: the listing command line is too long";
    else
      why = "not in the index: the next run records it as " + entry.dos_name +
            ", the run after deletes it";
    keep(entry.host_name, host_path, why);
  }
}

}  // namespace cw::check
