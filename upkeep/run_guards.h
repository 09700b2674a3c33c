// What the phases ask before they delete or record anything: the guards that keep a run
// from touching what it must not, and the log that says why something was left alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cw {

class RunGuards {
 public:
  virtual ~RunGuards() = default;
  // Why the run must not work on `temp_directory` at all, or nullopt when it may.
  virtual std::optional<std::string> temp_folder_refusal(const std::string& temp_directory) = 0;
  // Whether a termination request has arrived: no further entry is deleted then.
  virtual bool stop_requested() = 0;
  // One line of the run's log.
  virtual void log(std::string_view line) = 0;
};

}  // namespace cw
