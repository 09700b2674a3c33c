// The run's log for people and service managers: one plain line per event on standard
// error, with host paths in full.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "dos/file_events.h"
#include "host/child_environment.h"
#include "log/run_tally.h"

namespace cw {

// How much a line matters, as syslog numbers it (sd-daemon(3)): a configuration or a
// drive C: that stops cleaning is an error; what keeps the run from deleting for a while,
// or a folder it refuses, a warning; an entry kept in doubt a notice; a deletion info.
enum class LogPriority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

// Which lines a destination gets: every line up to `level`. By default the journal gets
// every line, a terminal (after the screen) the warnings and errors and the summary, and a
// plain file or pipe (cron's mail) only the warnings and errors, so that a run that cleaned
// as it should writes nothing there. CLEARWARDEN_LOG_LEVEL (err, warning, notice, info)
// sets it for any destination.
inline constexpr const char* kLogLevelVariable = "CLEARWARDEN_LOG_LEVEL";
struct LogLevelSetting {
  std::optional<LogPriority> level;  // none: the destination's own default
  // A value that names no level, as the log says it (info is used then); empty for none.
  std::string unreadable;
};
LogLevelSetting log_level_from_environment();

//
// Lines are gathered and handed to the descriptor in blocks: a run that deletes a million
// entries would otherwise make a million writes. A block goes when it passes 16 KiB, when
// a line comes 200 ms or more after the oldest line waiting, on flush() and when the log
// goes. Whoever starts a child that writes to the same descriptor flushes first, so that
// the lines stay in the order in which things happened.
//
// When the descriptor is the journal (JOURNAL_STREAM names its device and inode), each
// line starts with its priority ("<4>"), which the journal takes off and keeps.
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
  // host name cannot act on a terminal that shows the log. While the screen holds the
  // terminal, warnings and errors are kept for after_screen() instead.
  virtual void line(std::string_view text, LogPriority priority = LogPriority::kInfo);
  // Hands every waiting line to the descriptor.
  void flush();
  bool enabled() const { return enabled_; }
  // What the log says about CLEARWARDEN_LOG_LEVEL: a value it cannot read, or "".
  const std::string& level_note() const { return level_note_; }
  // The screen has been given back: the warnings and errors kept meanwhile, then
  // `summary`, go to the descriptor. A log that is written as it goes writes `summary`
  // only. Nothing when the descriptor is /dev/null.
  void end(std::string_view summary, LogPriority priority);

 private:
  static constexpr std::size_t kFlushBytes = 16 * 1024;
  static constexpr std::chrono::milliseconds kFlushAge{200};
  // Kept for after the screen: this many lines at most, then one line says how many more.
  static constexpr std::size_t kMaxKept = 40;

  void add(std::string_view text, LogPriority priority);

  int fd_;
  bool enabled_;
  // Standard error is the terminal the screen is drawn on: the log waits for the screen.
  bool behind_screen_;
  bool journal_;
  // The gravest priority that is still written; the summary at a terminal is written
  // whatever it is, unless CLEARWARDEN_LOG_LEVEL set it.
  LogPriority level_ = LogPriority::kWarning;
  bool level_set_ = false;
  std::string level_note_;
  std::string waiting_;
  std::chrono::steady_clock::time_point oldest_waiting_;
  std::vector<std::pair<LogPriority, std::string>> kept_;
  std::uint64_t kept_over_ = 0;
};

// Whether `fd` is the journal's stream: JOURNAL_STREAM is "device:inode" of it.
bool is_journal_stream(int fd);

// Deletions and refusals of the file services, as lines of the log and as counts of the
// summary (either may be left out).
class LoggedFileEvents : public FileEvents {
 public:
  explicit LoggedFileEvents(RunLog* log, RunTally* tally = nullptr) : log_(log), tally_(tally) {}
  // An entry that whoever started the command says itself (the run says whether the top of
  // a tree it named stays): kept events for exactly `host_path` are neither logged nor
  // counted here, so that it is told and counted once.
  void leave_to_caller(std::string host_path) { left_to_caller_ = std::move(host_path); }
  void deleted(std::string_view host_path, std::uint64_t bytes) override;
  void kept(std::string_view host_path, KeepReason reason, std::string_view why) override;
  void freed(std::uint64_t bytes) override {
    if (tally_) tally_->bytes_freed += bytes;
  }

 private:
  RunLog* log_;
  RunTally* tally_;
  std::string left_to_caller_;
};

// Whether `fd` is the terminal `screen_fd` (-1 for none) on which the screen is drawn.
bool is_screen_terminal(int fd, int screen_fd);

}  // namespace cw
