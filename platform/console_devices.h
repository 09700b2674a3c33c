// The one place that decides what the console draws on and waits for.
#pragma once

#include <memory>

#include "platform/display.h"

namespace cw {

struct ConsoleDevices {
  std::unique_ptr<Display> display;
  std::unique_ptr<Keyboard> keyboard;
  // Standard output is a terminal: print-line draws instead of writing to it.
  bool stdout_is_console = false;
  // Standard input and standard output are the same terminal.
  bool stdin_and_stdout_are_console = false;
  // The terminal behind the display, -1 without one.
  int terminal_fd = -1;
};

// The display is the terminal on standard output; with standard output redirected, the
// controlling terminal (/dev/tty) when it opens; otherwise a display that shows nothing.
// The keyboard is the same terminal, or one that never waits. A descriptor opened here
// stays open for the life of the process and is not handed to child commands.
ConsoleDevices open_console_devices();

}  // namespace cw
