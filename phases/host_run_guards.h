// The run's guards over the host, and what the run hands its child commands: the folder
// admitted and pinned, the configuration told, the newcomer and in-use guards around the
// purge, termination requests, and the run's outcome in the log.
#pragma once

#include "dos/file_events.h"
#include "file_services/host_dos_files.h"
#include "host/unique_fd.h"
#include "log/run_log.h"
#include "log/run_outcome.h"
#include "log/run_tally.h"
#include "phases/configuration_notes.h"
#include "phases/newcomer_guard.h"
#include "phases/run_command.h"
#include "phases/run_guards.h"
#include "phases/temp_folder.h"
#include "safety/minimum_age.h"

namespace cw {

class HostRunGuards : public RunGuards {
 public:
  HostRunGuards(HostDosFiles& files, RunCommand& run_command, RunLog& log);
  ~HostRunGuards() override;
  HostRunGuards(const HostRunGuards&) = delete;
  HostRunGuards& operator=(const HostRunGuards&) = delete;

  std::optional<std::string> admit_temp_folder(TempFolder& folder) override;
  bool stop_requested() override;
  void log(std::string_view line, LogEvent event) override;
  void settings_known(const TempFolder& folder) override;
  void settings_unreadable(const SettingsFault& fault) override;
  std::optional<std::string> begin_purge(const TempFolder& folder) override;
  void purge_ended() override;
  void listing_begins(const TempFolder& folder) override;
  void index_about_to_be_created(const TempFolder& folder) override;

  // Runs one command line of a phase through the run-command operation. A command that
  // cannot be passed or started (a line too long, no interpreter, one refused, no process to
  // spare) stops cleaning, and so does one that acted on nothing: each is said, and the
  // failure goes on to the error policy.
  void run_command(std::string_view command_line);
  // A child command has ended: what it counted joins the run's figures.
  void child_ended();
  // Something other than a DOS error ended the run (`what` the host's words for it).
  void unexpected_end(std::string_view what);
  // The run ends on the fatal screen; `line` says why.
  void fatal(std::string_view line);
  // Ends the log with the summary line (after the warnings and errors that waited for the
  // screen), and writes the result where CLEARWARDEN_RESULT_FD says and the metrics where
  // CLEARWARDEN_METRICS says, never in drive C:'s root or in `folder`.
  void end_of_run(const TempFolder& folder);
  const RunTally& tally() const { return outcome_.tally(); }
  // The minimum age in force, as CLEARWARDEN_MIN_AGE set it when the run began.
  const MinimumAge& minimum_age() const { return minimum_age_; }

 private:
  // The folders that the metrics file may not lie in: drive C:'s root, which holds the
  // run's own files, and the temp folder, which the run cleans.
  std::vector<FolderKeptApart> folders_kept_from_metrics(const TempFolder& folder);
  ChildEnvironment child_environment(bool with_log) const;
  // Whether the purge may have changed the folder: it deleted or kept an entry, or started
  // a tree command.
  bool purge_acted() const;
  // Says before the listing is written when drive C: has too little room for it.
  void tell_drive_c_room(const TempFolder& folder);
  // `command_line` could not be passed to the interpreter or started (`error`).
  void command_not_started(std::string_view command_line, int error);
  // The listing command has ended: the channel its counts came through goes.
  void listing_ended();
  // Adds what the child that just ended counted, and empties the tally for the next.
  void read_child_tally();

  HostDosFiles& files_;
  RunCommand& run_command_;
  RunOutcome outcome_;
  LoggedFileEvents file_events_;
  MinimumAge minimum_age_;
  NewcomerGuard newcomer_guard_;
  ConfigurationFindings configuration_;
  // Where child commands add their counts: a file in memory that they inherit.
  UniqueFd tally_fd_;
  // The entries in use, in a sealed file that the purge's tree commands inherit.
  UniqueFd held_fd_;
  std::uint64_t tree_commands_ = 0;
  // The command line that runs now, for what its child tells when it ends.
  std::string running_;
  // The listing command could not start or acted on nothing, and the log said so.
  bool listing_failure_said_ = false;
};

}  // namespace cw
