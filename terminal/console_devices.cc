/*
 * Chooses the console's display and keyboard from TERM, NO_COLOR and which descriptors are
 * terminals. Capabilities come first, because a terminal that cannot address cells returns early
 * with stdout_is_console and terminal_fd left at their defaults. Otherwise one descriptor is
 * picked to draw on and the keyboard's is derived from it. Each path sets both devices, so neither
 * pointer is null.
 */
#include "terminal/console_devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "terminal/null_display.h"
#include "terminal/terminal_display.h"
#include "terminal/terminal_keyboard.h"

namespace cw {
namespace {

// st_rdev names the device itself, so separate opens of one terminal match. The isatty tests are
// needed because two regular files can both report 0 there.
bool same_terminal(int first, int second) {
  struct stat a {};
  struct stat b {};
  return isatty(first) && isatty(second) && fstat(first, &a) == 0 && fstat(second, &b) == 0 &&
         a.st_rdev == b.st_rdev;
}

// The access mode is a masked value, not a bit: O_RDONLY is 0 on Linux and cannot be tested with &
// alone. A closed descriptor counts as unreadable.
bool readable(int fd) {
  const int flags = fcntl(fd, F_GETFL);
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

TerminalCapabilities terminal_capabilities(const char* term, const char* no_color) {
  TerminalCapabilities capabilities;
  const std::string_view name = term != nullptr ? term : "";
  capabilities.addresses_cells = !name.empty() && name != "dumb";
  capabilities.colour = capabilities.addresses_cells && (no_color == nullptr || *no_color == '\0');
  return capabilities;
}

ConsoleDevices open_console_devices() {
  ConsoleDevices devices;
  devices.capabilities = terminal_capabilities(std::getenv("TERM"), std::getenv("NO_COLOR"));
  const bool stdout_is_terminal = isatty(STDOUT_FILENO) == 1;
  devices.stdin_and_stdout_are_console = same_terminal(STDIN_FILENO, STDOUT_FILENO);
  if (!devices.capabilities.addresses_cells) {
    // Plain lines: to standard output, and a key is waited for only where they show.
    devices.display = std::make_unique<NullDisplay>();
    const int keyboard_fd = stdout_is_terminal ? keyboard_fd_for(STDOUT_FILENO) : -1;
    if (keyboard_fd >= 0)
      devices.keyboard = std::make_unique<TerminalKeyboard>(keyboard_fd);
    else
      devices.keyboard = std::make_unique<NullKeyboard>();
    return devices;
  }
  devices.stdout_is_console = stdout_is_terminal;
  devices.terminal_fd = stdout_is_terminal ? STDOUT_FILENO : open_controlling_terminal();
  if (devices.terminal_fd < 0) {
    devices.display = std::make_unique<NullDisplay>();
    devices.keyboard = std::make_unique<NullKeyboard>();
    return devices;
  }
  // Found before the display is built, since the terminal's cursor reports arrive on this same
  // input. With -1 the display never asks and cursor() returns the position last drawn.
  const int keyboard_fd = keyboard_fd_for(devices.terminal_fd);
  devices.display = std::make_unique<TerminalDisplay>(
      devices.terminal_fd, std::nullopt,
      TerminalSettings{.colour = devices.capabilities.colour, .answer_fd = keyboard_fd});
  if (keyboard_fd >= 0)
    devices.keyboard = std::make_unique<TerminalKeyboard>(keyboard_fd);
  else
    devices.keyboard = std::make_unique<NullKeyboard>();
  return devices;
}

}  // namespace cw
