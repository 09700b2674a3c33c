#include "platform/run_log.h"

#include <sys/stat.h>

#include "platform/dos_name.h"
#include "platform/fd_line_output.h"

namespace cw {

void RunLog::line(std::string_view text) {
  if (!enabled_) return;
  std::string out = "clearwarden: ";
  out.reserve(out.size() + text.size() + 1);
  out += printable_name(text);
  out += '\n';
  write_all(fd_, out);
}

bool is_screen_terminal(int fd, int screen_fd) {
  if (screen_fd < 0 || isatty(fd) != 1 || isatty(screen_fd) != 1) return false;
  struct stat a {};
  struct stat b {};
  return fstat(fd, &a) == 0 && fstat(screen_fd, &b) == 0 && a.st_rdev == b.st_rdev;
}

}  // namespace cw
