#include "terminal/terminal_keyboard.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "host/termination.h"

namespace cw {
namespace {

// Raw enough that every key reaches the read at once: no line editing, no echo, and no
// key taken by the terminal driver, so Ctrl+C, Ctrl+Z, Ctrl+S and Ctrl+Q end the wait
// like any other key instead of stopping the process with the terminal left raw.
termios raw_mode_of(termios settings) {
  settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
  settings.c_iflag &= static_cast<tcflag_t>(~IXON);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

// A termination request interrupts the read (the handlers do not restart calls) and ends
// the wait as a key would.
void read_one_byte(int fd) {
  char byte = 0;
  while (read(fd, &byte, 1) < 0 && errno == EINTR && !termination_requested()) {
  }
}

}  // namespace

void TerminalKeyboard::wait_for_key() {
  termios saved{};
  if (tcgetattr(fd_, &saved) != 0) {
    read_one_byte(fd_);
    return;
  }
  if (termination_requested()) return;
  const termios raw = raw_mode_of(saved);
  on_second_request_restore(fd_, saved);
  tcsetattr(fd_, TCSANOW, &raw);
  tcflush(fd_, TCIFLUSH);
  read_one_byte(fd_);
  tcsetattr(fd_, TCSANOW, &saved);
  forget_second_request_restore();
}

}  // namespace cw
