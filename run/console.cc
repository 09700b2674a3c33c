#include "run/console.h"

#include <algorithm>

#include "dos/dos_error.h"

namespace cw {
namespace {

constexpr std::uint8_t kBlank = ' ';
// A fresh text mode comes up light grey on black, whatever colours the console holds.
constexpr std::uint8_t kModeSwitchAttribute = 0x07;
constexpr std::size_t kLongestFittingText = 255;

bool in_range(int value, int low, int high) { return value >= low && value <= high; }

// Bits 0-3 the foreground, bits 4-6 the background (so 8-15 look like 0-7), bit 7 blink
// for the foregrounds 16-31.
std::uint8_t text_attribute_of(int foreground, int background) {
  int attribute = (foreground & 15) | ((background & 7) << 4);
  if (foreground >= 16) attribute |= 0x80;
  return static_cast<std::uint8_t>(attribute);
}

Frame blank_frame(DisplaySize size, std::uint8_t attribute) {
  Frame frame;
  frame.size = size;
  frame.cells.assign(static_cast<std::size_t>(size.columns) * size.rows, Cell{kBlank, attribute});
  return frame;
}

}  // namespace

Console::Console(Display& display, Keyboard& keyboard, LineOutput* redirected)
    : display_(display),
      keyboard_(keyboard),
      redirected_(redirected),
      start_size_(display.start_size()),
      frame_(blank_frame(start_size_, kModeSwitchAttribute)) {}

void Console::set_mode(std::optional<int> columns, std::optional<int> rows) {
  const int wanted_columns = columns.value_or(frame_.size.columns);
  const int wanted_rows = rows.value_or(frame_.size.rows);
  if (!in_range(wanted_columns, 0, 255) || !in_range(wanted_rows, 0, 255))
    raise(err::kIllegalFunctionCall);
  const DisplaySize size{wanted_columns, wanted_rows};
  if (size == frame_.size) return;
  // A text mode needs at least one column and a row below a one-row window; no display
  // shows less, and the model could not address it.
  if (size.columns < 1 || size.rows < 2 || !display_.can_show(size))
    raise(err::kIllegalFunctionCall);
  display_.set_mode(size);
  const bool cursor_visible = frame_.cursor_visible;
  frame_ = blank_frame(size, kModeSwitchAttribute);
  frame_.cursor_visible = cursor_visible;
  draw();
}

void Console::colour(std::optional<int> foreground, std::optional<int> background) {
  const int new_foreground = foreground.value_or(foreground_);
  const int new_background = background.value_or(background_);
  if (!in_range(new_foreground, 0, 31) || !in_range(new_background, 0, 15))
    raise(err::kIllegalFunctionCall);
  foreground_ = new_foreground;
  background_ = new_background;
  attribute_ = text_attribute_of(foreground_, background_);
}

void Console::clear() {
  clear_cells();
  draw();
}

void Console::position(std::optional<int> row, std::optional<int> column) {
  const int new_row = row.value_or(frame_.cursor_row);
  const int new_column = column.value_or(frame_.cursor_column);
  // Row 25 lies below the text window but may be reached explicitly.
  if (!in_range(new_row, 1, rows()) || !in_range(new_column, 1, columns()))
    raise(err::kIllegalFunctionCall);
  frame_.cursor_row = new_row;
  frame_.cursor_column = new_column;
  // A hidden cursor shows nothing; a visible one has moved on the display.
  if (frame_.cursor_visible) draw();
}

void Console::print_line(std::string_view text) {
  if (redirected_ != nullptr) {
    redirected_->write(text);
    redirected_->write("\r\n");
    return;
  }
  if (!fits_rest_of_row(text) && frame_.cursor_column != 1) newline();
  write_bytes(text);
  newline();
  draw();
}

void Console::key_wait() {
  // Whatever the run has written must be out before it waits, perhaps for good.
  flush_redirected();
  keyboard_.wait_for_key();
}

void Console::hand_over() {
  flush_redirected();
  frame_.cursor_visible = true;
  draw();
}

void Console::take_back() {
  // Clamped so that whatever a display reports, the model stays addressable.
  const CursorPosition where = display_.cursor();
  frame_.cursor_row = std::clamp(where.row, 1, rows());
  frame_.cursor_column = std::clamp(where.column, 1, pending_wrap_column());
  frame_.cursor_visible = false;
  if (frame_.cursor_row > window_bottom()) newline();
  draw();
}

void Console::restore() {
  if (restored_) return;
  restored_ = true;
  flush_redirected();
  // The model keeps the last screen the run drew: nothing draws after the restore, and
  // the display itself knows how to come back to its start state.
  display_.restore();
}

bool Console::fits_rest_of_row(std::string_view text) const {
  const std::size_t room = static_cast<std::size_t>(columns() - (frame_.cursor_column - 1));
  return text.size() <= kLongestFittingText && room >= text.size();
}

void Console::write_bytes(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (!act_on(byte)) put_glyph(byte);
  }
}

void Console::newline() {
  frame_.cursor_column = 1;
  // Row 25 counts as the window bottom: leaving it scrolls the window.
  if (frame_.cursor_row >= window_bottom()) {
    scroll_window();
    frame_.cursor_row = window_bottom();
  } else {
    ++frame_.cursor_row;
  }
}

void Console::put_glyph(std::uint8_t byte) {
  // The wrap from the pending position happens only now that another glyph follows.
  if (frame_.cursor_column == pending_wrap_column()) newline();
  frame_.at(frame_.cursor_row, frame_.cursor_column) = Cell{byte, attribute_};
  ++frame_.cursor_column;
}

bool Console::act_on(std::uint8_t byte) {
  switch (byte) {
    case 7:
      display_.beep();
      return true;
    case 9:
      tab();
      return true;
    case 10:
    case 13:
      newline();
      return true;
    case 11:
      frame_.cursor_row = window_top();
      frame_.cursor_column = 1;
      return true;
    case 12:
      clear_cells();
      return true;
    case 28:
    case 29:
    case 30:
    case 31:
      move_cursor(byte);
      return true;
    default:
      return false;
  }
}

// One blank, then blanks up to the next tab stop: columns 9, 17, 25, 33 and the pending
// wrap position (one past a multiple of 8, or the end of a row of another width).
void Console::tab() {
  put_glyph(kBlank);
  while ((frame_.cursor_column - 1) % 8 != 0 && frame_.cursor_column <= columns())
    put_glyph(kBlank);
}

void Console::move_cursor(std::uint8_t code) {
  int& row = frame_.cursor_row;
  int& column = frame_.cursor_column;
  switch (code) {
    case 28:  // right
      if (column < columns()) ++column;
      break;
    case 29:  // left
      if (column > columns())
        column = columns();
      else if (column > 1)
        --column;
      break;
    case 30:  // up
      if (row > window_bottom())
        row = window_bottom();
      else if (row > window_top())
        --row;
      break;
    case 31:  // down
      if (row < window_bottom()) ++row;
      break;
  }
}

void Console::blank_rows(int first, int last) {
  const auto begin = frame_.cells.begin() + static_cast<std::ptrdiff_t>(first - 1) * columns();
  const auto end = frame_.cells.begin() + static_cast<std::ptrdiff_t>(last) * columns();
  std::fill(begin, end, Cell{kBlank, attribute_});
}

void Console::clear_cells() {
  blank_rows(window_top(), window_bottom());
  blank_rows(window_bottom() + 1, rows());
  frame_.cursor_row = 1;
  frame_.cursor_column = 1;
}

// Rows 2 to the window bottom move up one; the row below the window stays.
void Console::scroll_window() {
  const auto top = frame_.cells.begin() + static_cast<std::ptrdiff_t>(window_top() - 1) * columns();
  const auto bottom =
      frame_.cells.begin() + static_cast<std::ptrdiff_t>(window_bottom()) * columns();
  std::copy(top + columns(), bottom, top);
  blank_rows(window_bottom(), window_bottom());
}

void Console::flush_redirected() {
  if (redirected_ != nullptr) redirected_->flush();
}

void Console::draw() { display_.draw(frame_); }

}  // namespace cw
