// The console's display on a terminal: plain ANSI/VT sequences over a file descriptor.
//
// The 40x25 mode is the terminal's alternate screen, with the cells drawn at its top left
// and the cursor hidden except between hand-over and take-back. Each call emits what it
// has to say in one write.
#pragma once

#include <optional>
#include <string>

#include "platform/display.h"

namespace cw {

class TerminalDisplay : public Display {
 public:
  // `fd` is the terminal (not owned). `size_override` stands in for the terminal's window
  // size where TIOCGWINSZ cannot tell it (a pipe in a test).
  explicit TerminalDisplay(int fd, std::optional<DisplaySize> size_override = std::nullopt);

  // 80x25, the usual DOS screen; restore() gives the terminal back as it was.
  DisplaySize start_size() const override { return {80, 25}; }
  // Only 40x25, and only on a terminal of at least 40 columns and 25 rows.
  bool can_show(DisplaySize size) const override;
  // Enters the alternate screen, hides the cursor and clears. Other sizes do nothing.
  void set_mode(DisplaySize size) override;
  // Sends the cells that differ from the last frame drawn, and the cursor.
  void draw(const Frame& frame) override;
  // Where the console last placed the cursor. Child commands never write to the terminal
  // (their output always goes to a file), so that is where the cursor still stands.
  CursorPosition cursor() const override { return cursor_; }
  void beep() override;
  // Leaves the alternate screen, shows the cursor in the terminal's own shape and resets
  // the colours; does nothing when the mode was never entered.
  void restore() override;

 private:
  std::optional<DisplaySize> terminal_size() const;
  void append_cells(std::string& out, const Frame& frame) const;
  void append_cursor(std::string& out, const Frame& frame, bool cells_sent) const;
  void emit(const std::string& bytes) const;

  int fd_;
  std::optional<DisplaySize> size_override_;
  bool in_mode_ = false;
  // What the terminal shows of the 40x25 area; empty right after the switch, when
  // everything has to be sent.
  std::optional<Frame> shown_;
  bool cursor_shown_ = false;
  CursorPosition shown_cursor_;
  CursorPosition cursor_;
};

}  // namespace cw
