// The one place that decides what the console draws on and waits for.
#pragma once

#include <memory>

#include "terminal/display.h"

namespace cw {

// What a terminal can do, as TERM and NO_COLOR tell it.
struct TerminalCapabilities {
  // Cursor addressing and the alternate screen; without it the screen's lines go out as
  // plain text, as to redirected output.
  bool addresses_cells = false;
  // Colour sequences; without them the layout is drawn in the terminal's own colours.
  bool colour = false;
  bool operator==(const TerminalCapabilities&) const = default;
};

// TERM unset, empty or "dumb": no cell addressing (and so no colour). NO_COLOR set and
// not empty: no colour. Null stands for an unset variable.
TerminalCapabilities terminal_capabilities(const char* term, const char* no_color);

struct ConsoleDevices {
  std::unique_ptr<Display> display;
  std::unique_ptr<Keyboard> keyboard;
  // Print-line draws on the display instead of writing to standard output: standard
  // output is a terminal that addresses cells.
  bool stdout_is_console = false;
  // Standard input and standard output are the same terminal.
  bool stdin_and_stdout_are_console = false;
  // The terminal that the display draws on, -1 without one.
  int terminal_fd = -1;
  // What that terminal (or standard output's, when it cannot draw) can do.
  TerminalCapabilities capabilities;
};

// The display is the terminal on standard output; with standard output redirected, the
// controlling terminal (/dev/tty) when it opens; otherwise a display that shows nothing.
// A terminal that cannot address cells draws nothing either: when it is standard output
// the screen's lines go to it as text and its keyboard is waited for; when standard
// output is redirected it shows nothing, so nothing waits for its keyboard. The keyboard
// is otherwise the display's terminal, or one that never waits. A descriptor opened here
// stays open for the life of the process and is not handed to child commands.
ConsoleDevices open_console_devices();

}  // namespace cw
