// The run's log for people and service managers: one plain line per event on standard
// error, with host paths in full.
#pragma once

#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/file_events.h"

namespace cw {

class RunLog {
 public:
  // A log that writes to `fd`, or nowhere when `enabled` is false (standard error is the
  // terminal that the screen is drawn on, where a line would break the screen).
  explicit RunLog(int fd = STDERR_FILENO, bool enabled = true) : fd_(fd), enabled_(enabled) {}
  virtual ~RunLog() = default;

  // Writes "clearwarden: " + text + LF at once. Bytes below 20h in the text show as "?",
  // so that a host name cannot act on a terminal that shows the log.
  virtual void line(std::string_view text);
  bool enabled() const { return enabled_; }

 private:
  int fd_;
  bool enabled_;
};

// The variable that tells a child command to write the run's log too: "stderr".
inline constexpr const char* kLogVariable = "CLEARWARDEN_LOG";

// Deletions and refusals of the file services, as lines of the log.
class LoggedFileEvents : public FileEvents {
 public:
  explicit LoggedFileEvents(RunLog& log) : log_(log) {}
  void deleted(std::string_view host_path) override {
    log_.line("deleted " + std::string(host_path));
  }
  void kept(std::string_view host_path, std::string_view why) override {
    log_.line("kept " + std::string(host_path) + ": " + std::string(why));
  }

 private:
  RunLog& log_;
};

// Whether `fd` is the terminal `screen_fd` (-1 for none) on which the screen is drawn.
bool is_screen_terminal(int fd, int screen_fd);

}  // namespace cw
