#include "terminal/terminal_display.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "host/fd_line_output.h"
#include "host/termination.h"

namespace cw {
namespace {

constexpr DisplaySize kMode{40, 25};

// Code page 437 glyphs of the bytes that are not printable ASCII: 00h-1Fh, then 7Fh-FFh.
// Byte 0 shows as a blank, as on the PC; FFh is the no-break space.
constexpr char16_t kLowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};
constexpr char16_t kHighGlyphs[129] = {
    0x2302,                                                          // 7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

char16_t code_point_of(std::uint8_t byte) {
  if (byte < 0x20) return kLowGlyphs[byte];
  if (byte >= 0x7F) return kHighGlyphs[byte - 0x7F];
  return byte;
}

std::string utf8_of(char16_t code_point) {
  std::string bytes;
  if (code_point < 0x80) {
    bytes += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    bytes += static_cast<char>(0xC0 | (code_point >> 6));
    bytes += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    bytes += static_cast<char>(0xE0 | (code_point >> 12));
    bytes += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return bytes;
}

// Every byte's glyph in UTF-8, built once.
const std::array<std::string, 256>& glyph_table() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> glyphs;
    for (int byte = 0; byte < 256; ++byte)
      glyphs[byte] = utf8_of(code_point_of(static_cast<std::uint8_t>(byte)));
    return glyphs;
  }();
  return table;
}

// PC colours 0-7 (black, blue, green, cyan, red, magenta, brown, light grey) by name to
// the ANSI colour numbers; PC 8-15 are the bright twins of the same names.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string move_to(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

constexpr const char* kEnterAlternateScreen = "\x1b[?1049h";
constexpr const char* kLeaveAlternateScreen = "\x1b[?1049l";
constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kUnderlineCursor = "\x1b[3 q";  // blinking underline, as on the PC
constexpr const char* kDefaultCursorShape = "\x1b[0 q";
constexpr const char* kResetColours = "\x1b[0m";
constexpr const char* kClearScreen = "\x1b[H\x1b[2J";
constexpr const char* kAskCursor = "\x1b[6n";

// Reads the answer to the cursor position query, ESC [ row ; column R, for up to `wait`.
// What comes before its ESC is a key typed in the meantime and is dropped.
std::optional<CursorPosition> read_cursor_answer(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string answer;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char byte = 0;
    const ssize_t got = read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    if (byte == '\x1b') {
      answer = "\x1b";
    } else if (!answer.empty()) {
      answer += byte;
      int row = 0;
      int column = 0;
      char end = 0;
      if (byte == 'R' && std::sscanf(answer.c_str(), "\x1b[%d;%d%c", &row, &column, &end) == 3 &&
          end == 'R' && row >= 1 && column >= 1)
        return CursorPosition{row, column};
      if (byte == 'R' || answer.size() > 16) answer.clear();
    }
  }
}

}  // namespace

TerminalDisplay::TerminalDisplay(int fd, std::optional<DisplaySize> size_override,
                                 TerminalSettings settings)
    : fd_(fd), size_override_(size_override), settings_(settings), mode_(start_size()) {}

bool TerminalDisplay::can_show(DisplaySize size) const {
  if (size != kMode) return false;
  const std::optional<DisplaySize> terminal = terminal_size();
  return terminal && terminal->columns >= kMode.columns && terminal->rows >= kMode.rows;
}

void TerminalDisplay::set_mode(DisplaySize size) {
  if (size != kMode || given_back_) return;
  std::string out = screen_taken_ ? "" : kEnterAlternateScreen;
  emit(out + kHideCursor + kResetColours + kClearScreen);
  take_screen();
  mode_ = size;
  shown_.reset();
  cursor_shown_ = false;
}

void TerminalDisplay::draw(const Frame& frame) {
  cursor_ = {frame.cursor_row, frame.cursor_column};
  const bool drawable =
      frame.size == mode_ && frame.size.columns > 0 && frame.size.rows > 0 &&
      frame.cells.size() == static_cast<std::size_t>(frame.size.columns) * frame.size.rows;
  if (given_back_ || !drawable) return;
  std::string out;
  if (!screen_taken_) {
    // The terminal's own mode: the run draws in the alternate screen all the same, so
    // that the terminal comes back as it was.
    out = std::string(kEnterAlternateScreen) + kHideCursor + kResetColours + kClearScreen;
    take_screen();
    shown_.reset();
    cursor_shown_ = false;
  }
  const DisplaySize visible = visible_part(frame.size);
  if (visible != visible_) {
    if (shown_) out += std::string(kResetColours) + kClearScreen;
    shown_.reset();
    visible_ = visible;
  }
  const std::size_t before_cells = out.size();
  append_cells(out, frame);
  append_cursor(out, frame, out.size() != before_cells);
  emit(out);
  shown_ = frame;
  cursor_shown_ = frame.cursor_visible;
  shown_cursor_ = cursor_;
}

CursorPosition TerminalDisplay::cursor() const {
  if (const std::optional<CursorPosition> reported = ask_cursor()) {
    // The terminal shows the pending wrap position, and a row it cannot show, where the
    // cursor was drawn: that answer means the cursor has not moved.
    if (reported->row == shown_position_of(cursor_).row &&
        reported->column == shown_position_of(cursor_).column)
      return cursor_;
    return *reported;
  }
  return cursor_;
}

void TerminalDisplay::beep() {
  if (!given_back_) emit("\a");
}

void TerminalDisplay::take_screen() {
  screen_taken_ = true;
  // A second termination request ends the process at once: it gives the screen back too.
  on_second_request_write(fd_, give_back_sequence());
}

std::string TerminalDisplay::give_back_sequence() {
  return std::string(kResetColours) + kDefaultCursorShape + kShowCursor + kLeaveAlternateScreen;
}

void TerminalDisplay::restore() {
  if (!screen_taken_ || given_back_) return;
  emit(give_back_sequence());
  on_second_request_write(-1, "");
  given_back_ = true;
  shown_.reset();
  cursor_shown_ = false;
}

std::optional<DisplaySize> TerminalDisplay::terminal_size() const {
  if (size_override_) return size_override_;
  winsize window{};
  if (ioctl(fd_, TIOCGWINSZ, &window) != 0) return std::nullopt;
  return DisplaySize{window.ws_col, window.ws_row};
}

// A terminal that does not tell its size (or says 0) is taken as the 80x24 of a VT100.
DisplaySize TerminalDisplay::visible_part(DisplaySize frame_size) const {
  DisplaySize terminal = terminal_size().value_or(DisplaySize{0, 0});
  if (terminal.columns <= 0 || terminal.rows <= 0) terminal = {80, 24};
  return {std::min(frame_size.columns, terminal.columns), std::min(frame_size.rows, terminal.rows)};
}

// Device status report: ESC[6n, answered by ESC[row;columnR on the terminal's input. The
// question is asked only while nothing waits to be read, so that no key typed before it
// is taken; echo is off while the answer comes, so that it does not show.
std::optional<CursorPosition> TerminalDisplay::ask_cursor() const {
  const int in = settings_.answer_fd;
  if (in < 0 || !answers_ || !screen_taken_ || given_back_ || !cursor_shown_) return std::nullopt;
  // A process in the background would be stopped for reading its controlling terminal.
  if (isatty(in) != 1) return std::nullopt;
  const pid_t foreground = tcgetpgrp(in);
  if (foreground >= 0 && foreground != getpgrp()) return std::nullopt;
  termios saved{};
  if (tcgetattr(in, &saved) != 0) return std::nullopt;
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (tcsetattr(in, TCSANOW, &quiet) != 0) return std::nullopt;
  on_second_request_restore(in, saved);
  std::optional<CursorPosition> answer;
  int waiting = 0;
  if (ioctl(in, FIONREAD, &waiting) == 0 && waiting == 0) {
    emit(kAskCursor);
    answer = read_cursor_answer(in, settings_.answer_wait);
    if (!answer) answers_ = false;
  }
  tcsetattr(in, TCSANOW, &saved);
  forget_second_request_restore();
  return answer;
}

std::string TerminalDisplay::sgr_of(std::uint8_t attribute) const {
  const bool blink = (attribute & 0x80) != 0;
  if (!settings_.colour) return blink ? "\x1b[0;5m" : "\x1b[0m";
  const int foreground = attribute & 15;
  const int background = (attribute >> 4) & 7;
  const int foreground_code = (foreground < 8 ? 30 : 90) + kAnsiOfPc[foreground & 7];
  std::string sgr = "\x1b[0;" + std::to_string(foreground_code) + ";" +
                    std::to_string(40 + kAnsiOfPc[background]);
  if (blink) sgr += ";5";
  return sgr + "m";
}

// The terminal's colours and cursor position are taken as unknown at the start of every
// frame, so the first changed cell always sets both.
void TerminalDisplay::append_cells(std::string& out, const Frame& frame) const {
  const auto& glyphs = glyph_table();
  std::string sgr;
  int at_row = 0;
  int at_column = 0;
  for (int row = 1; row <= visible_.rows; ++row) {
    for (int column = 1; column <= visible_.columns; ++column) {
      const Cell& cell = frame.at(row, column);
      if (shown_ && shown_->at(row, column) == cell) continue;
      if (row != at_row || column != at_column) out += move_to(row, column);
      std::string cell_sgr = sgr_of(cell.attr);
      if (cell_sgr != sgr) {
        out += cell_sgr;
        sgr = std::move(cell_sgr);
      }
      out += glyphs[cell.ch];
      at_row = row;
      at_column = column + 1;
    }
  }
}

// The pending wrap position shows on the last column, a row below the terminal on its
// last row.
CursorPosition TerminalDisplay::shown_position_of(CursorPosition cursor) const {
  return {std::clamp(cursor.row, 1, std::max(visible_.rows, 1)),
          std::clamp(cursor.column, 1, std::max(visible_.columns, 1))};
}

void TerminalDisplay::append_cursor(std::string& out, const Frame& frame, bool cells_sent) const {
  if (!frame.cursor_visible) {
    if (cursor_shown_) out += kHideCursor;
    return;
  }
  const CursorPosition target = shown_position_of({frame.cursor_row, frame.cursor_column});
  const CursorPosition before = shown_position_of(shown_cursor_);
  const bool moved = target.row != before.row || target.column != before.column;
  if (cells_sent || moved || !cursor_shown_) out += move_to(target.row, target.column);
  if (!cursor_shown_) out += std::string(kUnderlineCursor) + kShowCursor;
}
void TerminalDisplay::emit(const std::string& bytes) const {
  // A terminal that refuses output (hung up) leaves nothing to report to.
  if (!bytes.empty()) write_all(fd_, bytes);
}

}  // namespace cw
