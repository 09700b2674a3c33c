// The run's guards over the host: the platform's refusals, termination requests and the
// log on standard error.
#pragma once

#include "dos/file_events.h"
#include "file_services/host_dos_files.h"
#include "host/unique_fd.h"
#include "log/run_log.h"
#include "log/run_tally.h"
#include "safety/newcomer_rule.h"
#include "safety/pinned_folder.h"
#include "upkeep/run_command.h"
#include "upkeep/run_guards.h"

namespace cw {

class HostRunGuards : public RunGuards {
 public:
  HostRunGuards(HostDosFiles& files, RunCommand& run_command, RunLog& log);

  std::optional<std::string> temp_folder_refusal(const std::string& temp_directory) override;
  bool stop_requested() override;
  void log(std::string_view line, LogEvent event) override;
  void settings_known(const std::string& temp_directory) override;
  void settings_unreadable(const SettingsFault& fault) override;
  std::optional<std::string> begin_purge(const std::string& temp_directory) override;
  void purge_ended() override;
  void listing_begins(const std::string& temp_directory) override;
  void index_about_to_be_created() override;

  // A child command has ended: what it counted joins the run's figures.
  void child_ended();
  // The run ends on the fatal screen; `line` says why.
  void fatal(std::string_view line);
  // Ends the log with the summary line (after the warnings and errors that waited for the
  // screen), and writes the result where CLEARWARDEN_RESULT_FD says.
  void end_of_run();
  const RunTally& tally() const { return tally_; }

 private:
  // Drive C:'s root, or nullptr when the drive cannot be reached.
  HostDirectory* drive_c_root();
  // A line that says what keeps the run from cleaning: an error, and the run's state.
  void stopping(const std::string& key, const std::string& line);
  std::vector<std::string> child_environment(bool with_log) const;
  // Says in the log when the clock was found set back since the previous listing.
  void tell_clock_step(const timespec& recorded, const timespec& moment);
  // Whether the purge may have changed the folder: it deleted or kept an entry, or started
  // a tree command.
  bool purge_acted() const;
  // Records in `record` the directories of the listed folder's trees, as they are now.
  void take_census(ListingRecord& record);

  HostDosFiles& files_;
  RunCommand& run_command_;
  RunLog& log_;
  RunTally tally_;
  LoggedFileEvents file_events_{&log_, &tally_};
  // Where child commands add their counts: a file in memory that they inherit.
  UniqueFd tally_fd_;
  bool drive_c_unwritable_ = false;
  std::uint64_t tree_commands_ = 0;
  std::optional<ListingRecord> pending_record_;
  // The temp folder, found once when the scope guard let it through; none when it was not
  // there then (the run then deletes nothing in it).
  std::optional<PinnedFolder> pinned_;
};

}  // namespace cw
