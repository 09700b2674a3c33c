// The console: the program's 40x25 colour text screen and its keyboard.
//
// The console keeps its own model of the display (cells, colours, cursor) and shows it
// through a Display. Every operation that rejects its arguments raises error 5 and leaves
// the model and the display unchanged. Each operation costs at most one draw.
//
// Control codes 28-31 (cursor right, left, up, down) never wrap and never scroll: right
// stops at the last column, left at column 1 (from the pending wrap position it goes to
// the last column), up stops at the window top, down at the window bottom. Row 25, which
// lies below the window, is left by up (to row 24) and kept by down. A cursor at the
// pending wrap position keeps that column when it moves up or down.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dos/line_output.h"
#include "terminal/display.h"

namespace cw {

class Console {
 public:
  // Console start-up: records the display's start state; changes nothing on it.
  // With `redirected` set, print-line writes its text and CR LF to `redirected` instead
  // of the display.
  Console(Display& display, Keyboard& keyboard, LineOutput* redirected);

  void set_mode(std::optional<int> columns, std::optional<int> rows);
  void colour(std::optional<int> foreground, std::optional<int> background);
  void clear();
  void position(std::optional<int> row, std::optional<int> column);
  void print_line(std::string_view text);
  void key_wait();
  void hand_over();
  void take_back();
  void restore();

  // The model, for the run's own checks and for tests.
  const Frame& frame() const { return frame_; }
  int foreground() const { return foreground_; }
  int background() const { return background_; }
  std::uint8_t text_attribute() const { return attribute_; }
  int window_top() const { return 1; }
  int window_bottom() const { return frame_.size.rows - 1; }

 private:
  int columns() const { return frame_.size.columns; }
  int rows() const { return frame_.size.rows; }
  int pending_wrap_column() const { return columns() + 1; }
  bool fits_rest_of_row(std::string_view text) const;
  void write_bytes(std::string_view text);
  void newline();
  void put_glyph(std::uint8_t byte);
  // Carries out an acting control code; false when the byte is to be stored as a glyph.
  bool act_on(std::uint8_t byte);
  void tab();
  void move_cursor(std::uint8_t code);
  void blank_rows(int first, int last);
  void clear_cells();
  void scroll_window();
  void flush_redirected();
  void draw();

  Display& display_;
  Keyboard& keyboard_;
  LineOutput* redirected_;
  DisplaySize start_size_;
  Frame frame_;
  int foreground_ = 7;
  int background_ = 0;
  std::uint8_t attribute_ = 0x07;
  bool restored_ = false;
};

}  // namespace cw
