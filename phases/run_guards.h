// What the phases ask before they delete or record anything: the guards that keep a run
// from touching what it must not, and the log that says why something was left alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "log/run_log.h"
#include "phases/settings_phase.h"
#include "phases/temp_folder.h"

namespace cw {

// What a line that a phase logs tells the run's summary.
enum class LogEvent {
  kWarning,           // worth knowing; the summary counts nothing for it
  kSkippedLine,       // an index line that names nothing
  kHeld,              // doubt keeps every entry this run
  kIndexUnreadable,   // the index cannot be read: nothing is deleted
  kIndexUncreatable,  // the index cannot be created: nothing is recorded
  kRefusedFolder,     // the temp folder is refused: nothing is deleted or recorded
  kNoListing,         // the listing command left no listing: nothing is recorded
};

class RunGuards {
 public:
  virtual ~RunGuards() = default;
  // Why the run must not work on `folder` at all, or nullopt when it may; a folder that
  // may be worked on is pinned into `folder` then, when it is there.
  virtual std::optional<std::string> admit_temp_folder(TempFolder& folder) = 0;
  // Whether a termination request has arrived: no further entry is deleted then.
  virtual bool stop_requested() = 0;
  // One line of the run's log, and what it tells the summary.
  virtual void log(std::string_view line, LogEvent event) = 0;
  // The settings phase is over: says in the log what stands in the run's way (an unmapped
  // drive, a missing folder, a settings line that is no DOS path, no interpreter).
  virtual void settings_known(const TempFolder& folder) = 0;
  // The settings file is there and gave no line (`fault` says why): the run works on no
  // folder, and the log says why.
  virtual void settings_unreadable(const SettingsFault& fault) = 0;

  // Before the purge pass: why it must delete nothing this run, or nullopt when it may
  // delete what the index names. From here to purge_ended() no newcomer is deleted.
  virtual std::optional<std::string> begin_purge(const TempFolder& folder) = 0;
  virtual void purge_ended() = 0;
  // Just before the listing command runs: the moment the listing begins.
  virtual void listing_begins(const TempFolder& folder) = 0;
  // Just before the index file is created anew: what the next purge needs to know about
  // the listing is kept now, while no index file exists.
  virtual void index_about_to_be_created(const TempFolder& folder) = 0;
};

}  // namespace cw
