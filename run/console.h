// The console: the program's 40x25 colour text screen and its keyboard.
//
// The console keeps its own model of the display (cells, colours, cursor) and shows it
// through a Display. Every operation that rejects its arguments raises error 5 and leaves
// the model and the display unchanged. Each operation costs at most one draw.
#pragma once

#include <optional>
#include <string_view>

#include "platform/display.h"
#include "platform/line_output.h"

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
  void newline();
  void put_glyph(std::uint8_t byte);
  void act_on(std::uint8_t byte);
  void blank_rows(int first, int last);
  void scroll_window();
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
