// The console's display on a terminal: plain ANSI/VT sequences over a file descriptor.
//
// The display draws in the terminal's alternate screen, which it takes at the switch to
// the 40x25 mode or at its first frame, whichever comes first, and gives back at the end.
// The 40x25 mode is drawn at the terminal's top left with the cursor hidden except between
// hand-over and take-back. A terminal too small for it keeps its own mode: the display
// then draws the frames of its start size, each cell that lies inside the terminal, and
// leaves out the rest. Each call emits what it has to say in one write.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "terminal/display.h"

namespace cw {

struct TerminalSettings {
  // Colour sequences; without them every cell is drawn in the terminal's own colours
  // (blink stays).
  bool colour = true;
  // The same terminal open for reading, where it answers the cursor position query;
  // -1 never asks.
  int answer_fd = -1;
  // How long an answer is waited for. A terminal that does not answer in time is not
  // asked again.
  std::chrono::milliseconds answer_wait{150};
};

class TerminalDisplay : public Display {
 public:
  // `fd` is the terminal (not owned). `size_override` stands in for the terminal's window
  // size where TIOCGWINSZ cannot tell it (a pipe in a test).
  explicit TerminalDisplay(int fd, std::optional<DisplaySize> size_override = std::nullopt,
                           TerminalSettings settings = {});

  // 80x25, the usual DOS screen; restore() gives the terminal back as it was.
  DisplaySize start_size() const override { return {80, 25}; }
  // Only 40x25, and only on a terminal of at least 40 columns and 25 rows.
  bool can_show(DisplaySize size) const override;
  // Takes the alternate screen, hides the cursor and clears. Other sizes do nothing.
  void set_mode(DisplaySize size) override;
  // Sends the cells that differ from the last frame drawn, and the cursor. Only a frame
  // of the current mode's size is drawn, and only the part that lies inside the terminal;
  // when that part changes (the terminal was resized), everything is sent again.
  void draw(const Frame& frame) override;
  // Where the terminal's cursor stands: asked of the terminal (a child may have moved
  // it) while the display draws on it and a way to read the answer is known, otherwise
  // where the console last placed it.
  CursorPosition cursor() const override;
  void beep() override;
  // Leaves the alternate screen, shows the cursor in the terminal's own shape and resets
  // the colours; does nothing when the screen was never taken. Nothing is drawn after it.
  void restore() override;

 private:
  std::optional<DisplaySize> terminal_size() const;
  // Marks the screen as taken, and what gives it back as known to a second termination
  // request.
  void take_screen();
  static std::string give_back_sequence();
  DisplaySize visible_part(DisplaySize frame_size) const;
  std::optional<CursorPosition> ask_cursor() const;
  std::string sgr_of(std::uint8_t attribute) const;
  void append_cells(std::string& out, const Frame& frame) const;
  void append_cursor(std::string& out, const Frame& frame, bool cells_sent) const;
  CursorPosition shown_position_of(CursorPosition cursor) const;
  void emit(const std::string& bytes) const;

  int fd_;
  std::optional<DisplaySize> size_override_;
  TerminalSettings settings_;
  DisplaySize mode_;
  bool screen_taken_ = false;
  bool given_back_ = false;
  mutable bool answers_ = true;
  // What the terminal shows; empty right after the switch, when everything has to be
  // sent. `visible_` is the part of the frame that lies inside the terminal.
  std::optional<Frame> shown_;
  DisplaySize visible_{0, 0};
  bool cursor_shown_ = false;
  CursorPosition shown_cursor_;
  CursorPosition cursor_;
};

}  // namespace cw
