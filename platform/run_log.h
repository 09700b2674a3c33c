// The run's log for people and service managers: one plain line per event on standard
// error, with host paths in full.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/file_events.h"

namespace cw {

//
// Lines are gathered and handed to the descriptor in blocks: a run that deletes a million
// entries would otherwise make a million writes. A block goes when it passes 16 KiB, when
// a line comes 200 ms or more after the oldest line waiting, on flush() and when the log
// goes. Whoever starts a child that writes to the same descriptor flushes first, so that
// the lines stay in the order in which things happened.
class RunLog {
 public:
  // A log that writes to `fd`, or nowhere when `enabled` is false (standard error is the
  // terminal that the screen is drawn on, where a line would break the screen) or when
  // `fd` is /dev/null (nobody reads it, so the lines are not even made).
  explicit RunLog(int fd = STDERR_FILENO, bool enabled = true);
  virtual ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Adds "clearwarden: " + text + LF. Bytes below 20h in the text show as "?", so that a
  // host name cannot act on a terminal that shows the log.
  virtual void line(std::string_view text);
  // Hands every waiting line to the descriptor.
  void flush();
  bool enabled() const { return enabled_; }

 private:
  static constexpr std::size_t kFlushBytes = 16 * 1024;
  static constexpr std::chrono::milliseconds kFlushAge{200};

  int fd_;
  bool enabled_;
  std::string waiting_;
  std::chrono::steady_clock::time_point oldest_waiting_;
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
