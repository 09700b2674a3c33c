/*
 * Picks one terminal for both drawing and keys, falling back from standard output to the
 * controlling terminal and then to null devices. The keyboard gets a descriptor of its own only
 * when the terminal's cannot be read from.
 */
#include "platform/console_devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/null_display.h"
#include "platform/terminal_display.h"
#include "platform/terminal_keyboard.h"

namespace cw {
namespace {

// st_rdev identifies the terminal device itself, so two descriptors opened separately on one
// terminal still match; a failed fstat() counts as different.
bool same_terminal(int first, int second) {
  struct stat a {};
  struct stat b {};
  return isatty(first) && isatty(second) && fstat(first, &a) == 0 && fstat(second, &b) == 0 &&
         a.st_rdev == b.st_rdev;
}

bool readable(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  // O_RDONLY is 0 and cannot be tested as a bit, so the access mode is masked out and compared.
  return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

int open_controlling_terminal() { return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

// Standard output may be a terminal opened for writing only; the keyboard then reads from
// the same terminal opened again by name.
int keyboard_fd_for(int terminal_fd) {
  if (readable(terminal_fd)) return terminal_fd;
  const char* name = ttyname(terminal_fd);
  return name != nullptr ? open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC) : -1;
}

}  // namespace

ConsoleDevices open_console_devices() {
  ConsoleDevices devices;
  devices.stdout_is_console = isatty(STDOUT_FILENO) == 1;
  devices.stdin_and_stdout_are_console = same_terminal(STDIN_FILENO, STDOUT_FILENO);
  devices.terminal_fd = devices.stdout_is_console ? STDOUT_FILENO : open_controlling_terminal();
  if (devices.terminal_fd < 0) {
    devices.display = std::make_unique<NullDisplay>();
    devices.keyboard = std::make_unique<NullKeyboard>();
    return devices;
  }
  devices.display = std::make_unique<TerminalDisplay>(devices.terminal_fd);
  const int keyboard_fd = keyboard_fd_for(devices.terminal_fd);
  // A negative value means that the terminal has no name or would not open again; the display is
  // kept all the same.
  if (keyboard_fd >= 0)
    devices.keyboard = std::make_unique<TerminalKeyboard>(keyboard_fd);
  else
    devices.keyboard = std::make_unique<NullKeyboard>();
  return devices;
}

}  // namespace cw
