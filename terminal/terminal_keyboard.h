// The console's keyboard on a terminal.
#pragma once

#include "terminal/display.h"

namespace cw {

// Waits for a key on the terminal `fd` (not owned). A terminal reports characters, not key
// presses: Shift, Ctrl or Alt alone cannot end the wait, and the key that ends it has been
// read, so it is not left for whatever reads the terminal next.
class TerminalKeyboard : public Keyboard {
 public:
  explicit TerminalKeyboard(int fd) : fd_(fd) {}

  // Puts the terminal in raw mode, discards what was typed ahead, reads one key and puts
  // the terminal's settings back. On a descriptor that is not a terminal it reads one byte;
  // end of input or an error ends the wait as well, so it never hangs on a closed input.
  void wait_for_key() override;

 private:
  int fd_;
};

}  // namespace cw
