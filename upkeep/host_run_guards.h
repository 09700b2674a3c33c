// The run's guards over the host: the platform's refusals, termination requests and the
// log on standard error.
#pragma once

#include "platform/file_events.h"
#include "platform/host_dos_files.h"
#include "platform/listing_record.h"
#include "platform/pinned_folder.h"
#include "platform/run_log.h"
#include "upkeep/run_command.h"
#include "upkeep/run_guards.h"

namespace cw {

class HostRunGuards : public RunGuards {
 public:
  HostRunGuards(HostDosFiles& files, RunCommand& run_command, RunLog& log)
      : files_(files), run_command_(run_command), log_(log) {}

  std::optional<std::string> temp_folder_refusal(const std::string& temp_directory) override;
  bool stop_requested() override;
  void log(std::string_view line) override { log_.line(line); }
  void settings_known(const std::string& temp_directory) override;
  void settings_unreadable(int error) override;
  std::optional<std::string> begin_purge(const std::string& temp_directory) override;
  void purge_ended() override;
  void listing_begins(const std::string& temp_directory) override;
  void index_about_to_be_created() override;

 private:
  // Drive C:'s root, or nullptr when the drive cannot be reached.
  HostDirectory* drive_c_root();

  HostDosFiles& files_;
  RunCommand& run_command_;
  RunLog& log_;
  LoggedFileEvents file_events_{log_};
  std::optional<ListingRecord> pending_record_;
  // The temp folder, found once when the scope guard let it through; none when it was not
  // there then (the run then deletes nothing in it).
  std::optional<PinnedFolder> pinned_;
};

}  // namespace cw
