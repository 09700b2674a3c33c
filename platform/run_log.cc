/*
 * Gathers log lines in memory and writes them in blocks; size and age are checked only when a line
 * arrives, so a quiet log holds its last lines until flush() or destruction.
 */
#include "platform/run_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_name.h"
#include "platform/fd_line_output.h"

namespace cw {

RunLog::RunLog(int fd, bool enabled) : fd_(fd), enabled_(enabled && !is_null_device(fd)) {}

RunLog::~RunLog() { flush(); }

void RunLog::line(std::string_view text) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The age runs from the first line after a flush.
  if (waiting_.empty()) oldest_waiting_ = now;
  waiting_ += "clearwarden: ";
  waiting_ += printable_name(text);
  waiting_ += '\n';
  if (waiting_.size() >= kFlushBytes || now - oldest_waiting_ >= kFlushAge) flush();
}

void RunLog::flush() {
  if (waiting_.empty()) return;
  // A refused write loses these lines: there is nowhere else to say so.
  write_all(fd_, waiting_);
  waiting_.clear();
}

bool is_screen_terminal(int fd, int screen_fd) {
  if (screen_fd < 0 || isatty(fd) != 1 || isatty(screen_fd) != 1) return false;
  struct stat a {};
  struct stat b {};
  // Compares the terminal devices, so different descriptors of one terminal match.
  return fstat(fd, &a) == 0 && fstat(screen_fd, &b) == 0 && a.st_rdev == b.st_rdev;
}

}  // namespace cw
