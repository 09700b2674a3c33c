// The character-cell display and the keyboard that the console draws on and waits for.
#pragma once

#include <cstdint>
#include <vector>

namespace cw {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;  // PC text attribute: bits 0-3 foreground, 4-6 background, 7 blink
  bool operator==(const Cell&) const = default;
};

struct DisplaySize {
  int columns = 80;
  int rows = 25;
  bool operator==(const DisplaySize&) const = default;
};

// Everything the display is to show: the cell grid (row-major, rows x columns),
// and the cursor (1-based; column may be columns + 1, the pending wrap position).
struct Frame {
  DisplaySize size;
  std::vector<Cell> cells;
  int cursor_row = 1;
  int cursor_column = 1;
  bool cursor_visible = false;

  Cell& at(int row, int column) { return cells[(row - 1) * size.columns + (column - 1)]; }
  const Cell& at(int row, int column) const {
    return cells[(row - 1) * size.columns + (column - 1)];
  }
};

struct CursorPosition {
  int row = 1;
  int column = 1;
};

class Display {
 public:
  virtual ~Display() = default;
  // The size the display had when the process started.
  virtual DisplaySize start_size() const = 0;
  // Whether a text mode of this size can be shown.
  virtual bool can_show(DisplaySize size) const = 0;
  // Switches to a text mode of this size; the display is blank afterwards.
  virtual void set_mode(DisplaySize size) = 0;
  // Shows the frame; costs at most one buffered write.
  virtual void draw(const Frame& frame) = 0;
  // Where the display's cursor stands now (a child command may have moved it).
  virtual CursorPosition cursor() const = 0;
  virtual void beep() = 0;
  // Gives the display back as it was at start.
  virtual void restore() = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Waits for the next key press; characters typed before the wait do not count.
  virtual void wait_for_key() = 0;
};

}  // namespace cw
