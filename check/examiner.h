// The check's examiner: it looks at what the next run will see and do, one part after the
// other, and writes each finding into the report. Its parts are defined by concern:
// check_report.cc (the order of the look), examine_configuration.cc (drives, settings,
// interpreter, temp folder, drive C:'s room), examine_index.cc (each index line and the
// folder's other entries) and examine_trees.cc (what goes of a named tree).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check/check_report.h"
#include "drives/drive_map.h"
#include "drives/host_tree.h"
#include "file_services/host_dos_files.h"
#include "host/entry_status.h"
#include "log/run_log.h"
#include "names/directory_index.h"
#include "phases/host_run_guards.h"
#include "phases/run_command.h"
#include "safety/deletion_rule.h"
#include "safety/newcomer_rule.h"

namespace cw::check {

struct TreeSummary {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::vector<Keeping> kept;  // what the deletion rule keeps inside, and what cannot be read
  // The folders that stay because something below them stays, the tree's own among them.
  std::set<std::string> kept_folders;
  bool too_deep = false;
};

class Examiner {
 public:
  explicit Examiner(const Inputs& inputs);

  Report run();

 private:
  void add(std::string part, Verdict verdict, std::string value, std::string detail) {
    report_.configuration.push_back(
        {std::move(part), verdict, std::move(value), std::move(detail)});
  }

  bool drive_c_pending_creation() const;

  void look_at_drives();

  // Whether a run can write its listing and index on drive C: as it stands: the same
  // question, and the same words, as the run's own before its listing.
  void look_at_drive_c_room();

  // The settings line as the settings phase reads it. False when it cannot be known.
  bool look_at_settings();

  void read_settings_bytes();

  // The interpreter that COMSPEC names, as the run-command operation finds it.
  void look_at_interpreter();

  // Where the runs write their metrics, when CLEARWARDEN_METRICS asks for them.
  void look_at_metrics();

  // Whether COMSPEC names the default drive C:'s own COMMAND.COM link.
  bool names_default_link(const std::string& comspec) const;

  // The temp folder's DOS path resolved as the run's guards resolve it.
  HostDirectory* temp_folder(int* failure);

  void look_at_temp_folder();

  // Whether the temp folder's listing command fits a command line, in the run's words.
  void look_at_listing_line();
  // The minimum age in force, or the value that keeps every run from deleting.
  void look_at_minimum_age();

  void look_at_purge();

  void keep(const std::string& what, const std::string& host_path, const std::string& why);

  // Why the deletion rule keeps the entry of status `entry`, in the check's words.
  std::string why_kept(const Decision& decision, const EntryStatus& entry) const;

  std::string newcomer_why() const;

  // What an index line (as is_index_entry has it) names: the directory its last name lies
  // in, resolved as delete-files and the tree command resolve it, and that name.
  struct LineTarget {
    HostDirectory* dir = nullptr;
    std::string name;
  };
  LineTarget target_of(const std::string& line);

  // The host path of the entry that an index line names, or "" for none (or a pattern).
  std::string host_path_named_by(const std::string& line);

  // A line with a wildcard: the files it matches, in the order delete-files takes them,
  // each deleted until the deletion rule keeps one, and the line stops there; a newcomer is
  // passed over.
  void look_at_pattern(const std::string& line, const LineTarget& target);

  void look_at_line(const std::string& line, bool whole);

  void look_at_tree(const std::string& line, HostDirectory& folder, const IndexedEntry& entry,
                    const EntryStatus& status, const std::string& host_path);

  // The entries below the kept folders of a tree that go, each as one deletion; the kept
  // folders themselves as kept. One descriptor per level of kept folders.
  void list_parts_that_go(const std::string& line, const std::string& dos_name,
                          const HostDirectory& folder, const std::string& host_name,
                          const std::string& host_path, const TreeSummary& summary,
                          const std::set<std::string>& kept_paths);

  // The folder's entries that no line accounts for: hidden and system ones, which a run
  // never lists, and the ones the next run records for the run after it.
  void look_at_folder_entries();

  const Inputs& inputs_;
  Report report_;
  DriveMap drives_;
  HostDosFiles files_;
  RunCommand run_command_;
  RunLog log_;
  HostRunGuards guards_;
  // The temp folder as the run admits it: pinned when the scope guard let it through.
  TempFolder temp_folder_;
  std::string refused_;
  // Why the temp folder's path names no folder, when the tree said so.
  std::string no_folder_why_;
  char temp_drive_ = 'C';
  bool temp_is_default_ = false;
  bool index_unusable_ = false;  // there, but cannot be read, so no run can replace it
  std::optional<NewcomerRule> newcomer_rule_;
  std::shared_ptr<const HeldEntries> held_;
  std::set<std::string> deleted_;
  std::set<std::string> accounted_;
};

}  // namespace cw::check
