/*
 * Checks the terminal display, the keyboard wait, the choice of console devices and the buffered
 * line output over real socket pairs, pseudo-terminals and pipes. Display tests draw a Frame into
 * a captured descriptor and then compare the exact bytes, or replay them onto a grid and look at
 * the cells. The display sends only what changed since its last draw, so a test throws earlier
 * output away before the step it measures. Device tests run in a forked child, because the
 * controlling terminal, TERM and standard output belong to the whole process, and the child
 * reports through its exit status. Tests that need a pseudo-terminal skip themselves when none can
 * be opened.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/fd_line_output.h"
#include "host/unique_fd.h"
#include "terminal/console_devices.h"
#include "terminal/null_display.h"
#include "terminal/terminal_display.h"
#include "terminal/terminal_keyboard.h"

namespace cw {
namespace {

using namespace std::chrono_literals;

// The mode most display tests use. filled_frame() writes its 40 x 25 = 1000 cells as a plain
// number, so the two must change together.
constexpr DisplaySize kMode{40, 25};

// A sequenced-packet socket pair: every write(2) on one end arrives as one record on the
// other, so a test sees how many writes a call made.
class WriteCapture {
 public:
  WriteCapture() {
    int ends[2];
    // A stream socket would run successive writes together; sequenced packets keep the border
    // between them, which is what the one-write checks rest on.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) ADD_FAILURE();
    display_end_.reset(ends[0]);
    test_end_.reset(ends[1]);
  }
  // The descriptor stays owned by the capture, so a capture has to outlive the display that writes
  // to it.
  int fd() const { return display_end_.get(); }

  // Every record written since the last call, one string per write.
  std::vector<std::string> writes() {
    std::vector<std::string> records;
    // A packet longer than the buffer would lose its tail, so the buffer is 1 MiB, far more than
    // one of these frames takes.
    std::vector<char> buffer(1 << 20);
    while (true) {
      // Without MSG_DONTWAIT the call after the last record would block, as the writing end is
      // still open.
      const ssize_t size = recv(test_end_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (size <= 0) return records;
      records.emplace_back(buffer.data(), static_cast<std::size_t>(size));
    }
  }
  // Takes everything that is waiting and expects it to be a single record. With none it returns an
  // empty string, so the caller's own checks fail instead of reading past the vector.
  std::string only_write() {
    const std::vector<std::string> records = writes();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? std::string() : records.front();
  }

 private:
  UniqueFd display_end_;
  UniqueFd test_end_;
};

// Replays what the display wrote onto a grid of cells (40x25 unless told), understanding
// exactly the sequences a frame may contain: cursor moves, colours and UTF-8 text.
// Anything else in a frame is a failure, and so is text outside the grid.
class ReplayedScreen {
 public:
  // `written` tells a space that was sent from a cell nobody touched; the glyph is a space in both
  // cases.
  struct Shown {
    std::string glyph = " ";
    std::string sgr;
    bool written = false;
  };
  explicit ReplayedScreen(DisplaySize size = {40, 25})
      : size_(size), cells_(static_cast<std::size_t>(size.columns) * size.rows) {}

  // The cursor, the colours and the cells persist between calls, so several writes replayed in
  // turn build on each other as they would on a terminal.
  void replay(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      if (bytes[i] == '\x1b') {
        i = control_sequence(bytes, i);
      } else {
        std::size_t length = utf8_length(static_cast<unsigned char>(bytes[i]));
        put(bytes.substr(i, length));
        i += length;
      }
    }
  }
  const Shown& at(int row, int column) const {
    // Rows and columns count from 1 as in the cursor sequences: on 40 columns, row 2 column 1 is
    // index 40.
    return cells_[(row - 1) * size_.columns + (column - 1)];
  }
  int row() const { return row_; }
  int column() const { return column_; }

 private:
  // Reads the length off the first byte: 'A' gives 1, 0xC3 gives 2, 0xE2 gives 3. It relies on the
  // index standing on the start of a character, since a continuation byte would count as 2.
  static std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    return lead < 0xF0 ? 3 : 4;
  }

  // Handles the sequence that starts at `start` and returns the index just past its final letter.
  // For ESC[6;14H the parameters are "6;14" and the final byte is H.
  std::size_t control_sequence(const std::string& bytes, std::size_t start) {
    EXPECT_EQ(bytes[start + 1], '[');
    std::size_t end = start + 2;
    while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end]))) ++end;
    const std::string parameters = bytes.substr(start + 2, end - start - 2);
    // A sequence cut off before its letter gets '?', which matches no case and so ends in the
    // failure below.
    const char final_byte = end < bytes.size() ? bytes[end] : '?';
    if (final_byte == 'H' && parameters.empty()) {
      // A cursor move without parameters goes to the top left corner.
      row_ = column_ = 1;
    } else if (final_byte == 'H') {
      // std::stoi stops at the semicolon, so "6;14" gives row 6 here, and the part after the
      // semicolon gives column 14.
      row_ = std::stoi(parameters);
      column_ = std::stoi(parameters.substr(parameters.find(';') + 1));
    } else if (final_byte == 'm') {
      // The new list replaces the old one instead of adding to it. A cell's colours are therefore
      // complete only when each list starts from a reset, as in "0;30;46".
      sgr_ = parameters;
    } else if (final_byte == 'J') {
      // Clears the whole grid whatever the parameter is, and leaves the cursor and the colours as
      // they were.
      cells_.assign(cells_.size(), Shown{});
    } else if (!(final_byte == 'h' || final_byte == 'l' || final_byte == 'q')) {
      // The sequences ending in h, l or q (alternate screen, cursor visibility, cursor shape)
      // change no cell and are passed over in silence.
      ADD_FAILURE() << "unexpected sequence ESC[" << parameters << final_byte;
    }
    return end + 1;
  }

  void put(const std::string& glyph) {
    // A failed ASSERT returns from put() only, so the glyph is dropped, the cursor stays and the
    // replay goes on.
    ASSERT_TRUE(row_ >= 1 && row_ <= size_.rows && column_ >= 1 && column_ <= size_.columns)
        << "text at " << row_ << "," << column_;
    cells_[(row_ - 1) * size_.columns + (column_ - 1)] = {glyph, sgr_, true};
    // The column does not wrap: after column 40 it is 41, and another glyph there fails. A frame
    // passes only if it moves the cursor before each new row.
    ++column_;
  }

  DisplaySize size_;
  std::vector<Shown> cells_;
  // Zero lies outside the grid, so text sent before the first cursor move fails in put().
  int row_ = 0;
  int column_ = 0;
  std::string sgr_;
};

Frame filled_frame(std::uint8_t attribute) {
  Frame frame;
  frame.size = kMode;
  frame.cells.assign(1000, Cell{' ', attribute});
  return frame;
}

// Runs along one row without wrapping, so the caller must keep the text within the row. Each byte
// is stored as a cell of its own.
void put_text(Frame& frame, int row, int column, std::string_view text, std::uint8_t attribute) {
  for (const char c : text) frame.at(row, column++) = Cell{static_cast<std::uint8_t>(c), attribute};
}

// Overlapping matches count too, because the search goes on one character after the last hit.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A display told that its terminal is exactly 40x25, the smallest that can show the mode.
class TerminalDisplayTest : public ::testing::Test {
 protected:
  // Declared before the display, so it is destroyed after it and the descriptor is open for the
  // display's whole life.
  WriteCapture capture;
  TerminalDisplay display{capture.fd(), kMode};
};

TEST_F(TerminalDisplayTest, SetModeEntersTheAlternateScreenAndHidesTheCursorInOneWrite) {
  // The start size is 80x25 although this terminal has only 40 columns.
  EXPECT_EQ(display.start_size(), (DisplaySize{80, 25}));
  display.set_mode(kMode);
  const std::string out = capture.only_write();
  EXPECT_TRUE(contains(out, "\x1b[?1049h"));
  EXPECT_TRUE(contains(out, "\x1b[?25l"));
  EXPECT_TRUE(contains(out, "\x1b[2J"));
}

TEST_F(TerminalDisplayTest, NothingIsDrawnOutsideTheMode) {
  // This terminal can show the mode, so a draw before set_mode() writes nothing. On a terminal
  // that is too small the draw takes the screen at once, as the clipped tests below show.
  display.draw(filled_frame(0x30));
  display.set_mode({80, 25});  // not a mode this display offers
  display.restore();           // nothing to restore
  EXPECT_TRUE(capture.writes().empty());
}

TEST_F(TerminalDisplayTest, FirstDrawSendsEveryCellInItsColoursInOneWrite) {
  Frame frame = filled_frame(0x30);
  put_text(frame, 1, 1, std::string(40, 'T'), 0x1F);
  put_text(frame, 6, 14, "Setting up...", 0x30);
  put_text(frame, 10, 40, "B", 0x9E);  // blinking yellow on blue
  display.set_mode(kMode);
  // Drops what set_mode() sent, so that only_write() sees the draw alone.
  capture.writes();
  display.draw(frame);
  const std::string out = capture.only_write();
  EXPECT_TRUE(contains(out, "\x1b[0;30;46m"));  // black on cyan
  EXPECT_TRUE(contains(out, "\x1b[0;97;44m"));  // bright white on blue
  // 0x9E splits into blink (0x80), background 1 and foreground 14, which become 5, 44 and 93.
  EXPECT_TRUE(contains(out, "\x1b[0;93;44;5m"));
  ReplayedScreen screen;
  screen.replay(out);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 40; ++column) {
      const Cell& cell = frame.at(row, column);
      const std::string sgr = cell.attr == 0x30   ? "0;30;46"
                              : cell.attr == 0x1F ? "0;97;44"
                                                  : "0;93;44;5";
      // The texts here are plain ASCII, so a cell's byte is also its UTF-8 glyph.
      ASSERT_EQ(screen.at(row, column).glyph, std::string(1, static_cast<char>(cell.ch)))
          << row << "," << column;
      ASSERT_EQ(screen.at(row, column).sgr, sgr) << row << "," << column;
    }
  }
}

// PC attributes number blue 1 and red 4, ANSI the other way round, so 0x01 becomes 34 and 0x04
// becomes 31. Foregrounds 8 to 15 use 90 to 97, and bit 7 adds blink instead of a bright
// background: 0xB0 is background 3 with blink, "0;30;46;5".
TEST_F(TerminalDisplayTest, PcColoursMapToAnsiColoursByName) {
  struct Case {
    std::uint8_t attribute;
    const char* sgr;
  };
  const Case cases[] = {
      {0x07, "\x1b[0;37;40m"}, {0x01, "\x1b[0;34;40m"},   {0x02, "\x1b[0;32;40m"},
      {0x03, "\x1b[0;36;40m"}, {0x04, "\x1b[0;31;40m"},   {0x05, "\x1b[0;35;40m"},
      {0x06, "\x1b[0;33;40m"}, {0x08, "\x1b[0;90;40m"},   {0x09, "\x1b[0;94;40m"},
      {0x0C, "\x1b[0;91;40m"}, {0x0E, "\x1b[0;93;40m"},   {0x0F, "\x1b[0;97;40m"},
      {0x10, "\x1b[0;30;44m"}, {0x40, "\x1b[0;30;41m"},   {0x60, "\x1b[0;30;43m"},
      {0x70, "\x1b[0;30;47m"}, {0x8F, "\x1b[0;97;40;5m"}, {0xB0, "\x1b[0;30;46;5m"},
  };
  display.set_mode(kMode);
  capture.writes();
  for (const Case& c : cases) {
    display.draw(filled_frame(c.attribute));
    const std::string out = capture.only_write();
    // Each frame has one attribute throughout and differs from the one before in every cell, so
    // the colours must be set once and then hold for all 1000 cells.
    EXPECT_EQ(count_of(out, c.sgr), 1u) << int(c.attribute) << " in " << out.substr(0, 30);
  }
}

TEST_F(TerminalDisplayTest, BytesShowAsTheirCodePage437Glyphs) {
  struct Case {
    std::uint8_t byte;
    const char* utf8;
  };
  // Control codes are drawn as glyphs and must never reach the terminal as such: a raw 0x07 would
  // ring the bell. 0x00 has no glyph of its own and shows as a space.
  const Case cases[] = {
      {0x00, " "},      {0x01, "\u263A"}, {0x07, "\u2022"}, {0x1F, "\u25BC"}, {' ', " "},
      {'A', "A"},       {'~', "~"},       {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0xB0, "\u2591"},
      {0xC9, "\u2554"}, {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  Frame frame = filled_frame(0x07);
  int column = 1;
  for (const Case& c : cases) frame.at(2, column++) = Cell{c.byte, 0x07};
  display.set_mode(kMode);
  display.draw(frame);
  ReplayedScreen screen;
  // The output of set_mode() and that of draw() are separate records, replayed in order so that
  // the clear comes before the glyphs.
  for (const std::string& out : capture.writes()) screen.replay(out);
  column = 1;
  for (const Case& c : cases) EXPECT_EQ(screen.at(2, column++).glyph, c.utf8) << int(c.byte);
}

TEST_F(TerminalDisplayTest, SecondDrawSendsOnlyTheChangedCells) {
  Frame frame = filled_frame(0x30);
  display.set_mode(kMode);
  display.draw(frame);
  capture.writes();
  put_text(frame, 6, 11, "Resetting", 0x30);
  frame.at(25, 40) = Cell{'z', 0x1F};
  display.draw(frame);
  const std::string out = capture.only_write();
  // Two runs of changed cells, row 6 columns 11 to 19 and the last cell of row 25, each with its
  // own cursor move and colours. Nothing else may be sent, so the whole string is compared.
  EXPECT_EQ(out, "\x1b[6;11H\x1b[0;30;46mResetting\x1b[25;40H\x1b[0;97;44mz");
  // The same frame again must cause no write at all, not even an empty or colour-only one.
  display.draw(frame);
  EXPECT_TRUE(capture.writes().empty());
}

TEST_F(TerminalDisplayTest, SetModeAgainResendsEverything) {
  Frame frame = filled_frame(0x30);
  display.set_mode(kMode);
  display.draw(frame);
  display.set_mode(kMode);
  display.draw(frame);
  const std::vector<std::string> out = capture.writes();
  // The writes are mode, draw, mode, draw. The frame is unchanged, yet the last draw must carry
  // all its cells, because the second set_mode() cleared the screen.
  ASSERT_EQ(out.size(), 4u);
  // The count is exact, so the draw may hold no other space; the cursor shape sequence, which
  // contains one, would spoil it.
  EXPECT_EQ(count_of(out[3], " "), 1000u);
}

TEST_F(TerminalDisplayTest, CursorShowsOnlyWhileTheFrameSaysSoInAnUnderlineShape) {
  Frame frame = filled_frame(0x30);
  display.set_mode(kMode);
  display.draw(frame);
  capture.writes();

  frame.cursor_row = 7;
  frame.cursor_column = 5;
  frame.cursor_visible = true;
  display.draw(frame);
  // No cell changed, so only the cursor is sent: the move, the underline shape and then the switch
  // to visible.
  EXPECT_EQ(capture.only_write(), "\x1b[7;5H\x1b[3 q\x1b[?25h");
  EXPECT_EQ(display.cursor().row, 7);
  EXPECT_EQ(display.cursor().column, 5);

  frame.cursor_column = 41;  // the pending wrap position shows on the last column
  display.draw(frame);
  // Column 41 is clamped to 40, and as the cursor is already visible and shaped, the move alone
  // goes out.
  EXPECT_EQ(capture.only_write(), "\x1b[7;40H");

  frame.cursor_visible = false;
  display.draw(frame);
  EXPECT_EQ(capture.only_write(), "\x1b[?25l");
  EXPECT_EQ(display.cursor().column, 41);  // where the console placed it
}

TEST_F(TerminalDisplayTest, RestoreLeavesTheAlternateScreenAndShowsTheCursorOnce) {
  display.set_mode(kMode);
  display.draw(filled_frame(0x30));
  capture.writes();
  display.restore();
  // Besides leaving the alternate screen, the restore must undo each setting the display may have
  // changed: colours, cursor shape and hidden cursor.
  const std::string out = capture.only_write();
  EXPECT_TRUE(contains(out, "\x1b[?1049l"));
  EXPECT_TRUE(contains(out, "\x1b[?25h"));
  EXPECT_TRUE(contains(out, "\x1b[0m"));
  EXPECT_TRUE(contains(out, "\x1b[0 q"));
  // From here on the display is mute: neither a second restore nor a frame in other colours may
  // reach the screen that was given back.
  display.restore();
  display.draw(filled_frame(0x07));
  EXPECT_TRUE(capture.writes().empty());
}

TEST_F(TerminalDisplayTest, BeepIsBel) {
  // The bell needs no mode to be set first.
  display.beep();
  EXPECT_EQ(capture.only_write(), "\a");
}

TEST(TerminalDisplaySize, CanShowFortyByTwentyFiveOnlyOnALargeEnoughTerminal) {
  struct Case {
    DisplaySize terminal;
    bool shows;
  };
  const Case cases[] = {
      {{40, 25}, true}, {{200, 60}, true}, {{39, 25}, false}, {{80, 24}, false}, {{0, 0}, false},
  };
  for (const Case& c : cases) {
    // With a size passed in, the answer comes from that size alone, so no real descriptor is
    // needed.
    TerminalDisplay display(-1, c.terminal);
    EXPECT_EQ(display.can_show(kMode), c.shows) << c.terminal.columns << "x" << c.terminal.rows;
    // 40x25 is the one mode offered: even the 200x60 terminal refuses 80x25.
    EXPECT_FALSE(display.can_show({80, 25}));
  }
  WriteCapture not_a_terminal;
  // A socket has no window size to report, and with none passed in the mode counts as not
  // showable.
  EXPECT_FALSE(TerminalDisplay(not_a_terminal.fd()).can_show(kMode));
}

// A pseudo-terminal pair; skipped where the host offers none.
class Pty {
 public:
  // The slave can be opened only after grantpt() and unlockpt(). O_NOCTTY keeps either end from
  // becoming the controlling terminal of the test process. When a step fails the constructor
  // returns early and ok() stays false.
  Pty() {
    master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master_.valid() || grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0) return;
    // ptsname() returns a buffer of its own that a later call overwrites, so the name is copied at
    // once.
    name_ = ptsname(master_.get());
    slave_.reset(open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  }
  bool ok() const { return slave_.valid(); }
  int master() const { return master_.get(); }
  int slave() const { return slave_.get(); }
  const std::string& name() const { return name_; }
  // Both ends share one window size, so setting it on the master is what a program on the slave
  // reads.
  void resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_.get(), TIOCSWINSZ, &size);
  }
  // Bytes written to the master arrive on the slave as typed input. While the slave is in line
  // mode they can be read only once a newline has come.
  void type(std::string_view keys) { ASSERT_TRUE(write_all(master_.get(), keys)); }

 private:
  UniqueFd master_;
  UniqueFd slave_;
  std::string name_;
};

TEST(TerminalDisplaySize, AsksTheTerminalForItsWindowSize) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  TerminalDisplay display(pty.slave());
  pty.resize(30, 20);
  EXPECT_FALSE(display.can_show(kMode));
  // The same display answers differently after the resize, so it must ask for the size anew and
  // not keep the first answer.
  pty.resize(40, 25);
  EXPECT_TRUE(display.can_show(kMode));
}

// Asks without waiting. A closed other end makes poll() report the descriptor too, so the result
// means waiting bytes only while that end is open.
bool has_input(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, 0) == 1;
}

// Polls `done` for up to two seconds.
bool becomes_true(const std::atomic<bool>& done) {
  for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(10ms);
  return done;
}

TEST(TerminalKeyboard, WaitsInRawModeForAKeyTypedAfterTheWaitBegan) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
  // The pair must start in line mode, since the loop below takes the disappearance of ICANON as
  // the sign that the wait has begun.
  ASSERT_TRUE(before.c_lflag & ICANON);

  // The newline completes the line; without it the slave would not report input in line mode and
  // the check below would fail.
  pty.type("typed ahead\n");
  for (int i = 0; i < 200 && !has_input(pty.slave()); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(has_input(pty.slave()));

  TerminalKeyboard keyboard(pty.slave());
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    keyboard.wait_for_key();
    done = true;
  });
  // The wait is in raw mode and the typed-ahead line did not end it.
  termios during{};
  for (int i = 0; i < 200; ++i) {
    tcgetattr(pty.slave(), &during);
    if (!(during.c_lflag & ICANON)) break;
    std::this_thread::sleep_for(5ms);
  }
  // With ISIG off, Ctrl-C arrives as a key like any other instead of raising a signal.
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(during.c_cc[VMIN], 1);
  // Gives a wrongly accepted typed-ahead line time to end the wait before `done` is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done);

  pty.type("k");  // a single key, no Enter
  EXPECT_TRUE(becomes_true(done));
  // If the single key did not end the wait, a newline is tried as well, so that the join below has
  // a chance to return.
  if (!done) pty.type("\n");
  waiter.join();

  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
  // The wait must put back the settings it found, or the next program on the terminal would run
  // without echo and line editing.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST(TerminalKeyboard, OnAPipeAByteOrTheEndOfInputEndsTheWait) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  TerminalKeyboard keyboard(read_end.get());
  ASSERT_TRUE(write_all(write_end.get(), "x"));
  keyboard.wait_for_key();
  // The wait took the byte with it instead of only noticing it.
  EXPECT_FALSE(has_input(read_end.get()));
  // This was the only writing end, so from now on a read reports the end of input.
  write_end.reset();
  keyboard.wait_for_key();  // end of input: returns instead of hanging
}

TEST(NullDevices, ShowNothingAndNeverWait) {
  NullDisplay display;
  EXPECT_TRUE(display.can_show(kMode));
  EXPECT_EQ(display.start_size(), (DisplaySize{80, 25}));
  display.set_mode(kMode);
  Frame frame = filled_frame(0x30);
  frame.cursor_row = 9;
  frame.cursor_column = 12;
  display.draw(frame);
  // Nothing is shown, yet the cursor of the last frame is kept, so code that asks for the position
  // still gets where the console put it.
  EXPECT_EQ(display.cursor().row, 9);
  EXPECT_EQ(display.cursor().column, 12);
  NullKeyboard keyboard;
  // The check is that this returns at all.
  keyboard.wait_for_key();
}

// Runs `check` in a child process in a session of its own (no controlling terminal) and
// returns its exit status.
// The child's terminal is an xterm with colours unless the check says otherwise.
template <typename Check>
int in_new_session(Check check) {
  // Environment and descriptors are changed in the child alone, so the tests that follow see
  // neither.
  const pid_t child = fork();
  if (child == 0) {
    // A forked child is never a process group leader, which is what setsid() requires to succeed.
    setsid();
    setenv("TERM", "xterm-256color", 1);
    unsetenv("NO_COLOR");
    // _exit() leaves out the exit handlers and stdio buffers copied from the test process, which
    // would otherwise print twice. The check must therefore speak through its return value.
    _exit(check());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal gives 100, which none of the checks in this file return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Exit status 0 when the devices are as expected, otherwise the number of the failed check.
int check_devices(bool terminal_expected, bool stdout_console_expected, int expected_fd) {
  const ConsoleDevices devices = open_console_devices();
  const bool is_terminal = dynamic_cast<TerminalDisplay*>(devices.display.get()) != nullptr;
  const bool is_null = dynamic_cast<NullDisplay*>(devices.display.get()) != nullptr;
  // is_null must be the opposite of is_terminal, so a display of some third kind fails as well.
  if (is_terminal != terminal_expected || is_null == terminal_expected) return 1;
  if (devices.stdout_is_console != stdout_console_expected) return 2;
  if (devices.stdin_and_stdout_are_console) return 3;  // standard input is never the terminal here
  // An expected descriptor of -2 stands for one the devices opened themselves: valid, but not
  // standard output. Any other value must match exactly, with -1 for no terminal.
  if (expected_fd != -2 && devices.terminal_fd != expected_fd) return 4;
  if (expected_fd == -2 && (devices.terminal_fd < 0 || devices.terminal_fd == STDOUT_FILENO))
    return 5;
  const bool null_keyboard = dynamic_cast<NullKeyboard*>(devices.keyboard.get()) != nullptr;
  // The keyboard goes with the display: a real one with a terminal, one that never waits without.
  if (null_keyboard == terminal_expected || devices.keyboard == nullptr) return 6;
  return 0;
}

void redirect_standard_output_to_pipe() {
  int ends[2];
  // Neither end of the pipe is closed, so a write to standard output still has a reader and raises
  // no SIGPIPE. As it replaces the process's standard output, it is called only in the forked
  // children.
  if (pipe(ends) == 0) dup2(ends[1], STDOUT_FILENO);
}

TEST(ConsoleDevices, WithoutAnyTerminalTheConsoleShowsNothing) {
  EXPECT_EQ(in_new_session([] {
              redirect_standard_output_to_pipe();
              return check_devices(false, false, -1);
            }),
            0);
}

TEST(ConsoleDevices, TerminalOnStandardOutputIsTheDisplay) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(in_new_session([&] {
              dup2(pty.slave(), STDOUT_FILENO);
              return check_devices(true, true, STDOUT_FILENO);
            }),
            0);
}

TEST(ConsoleDevices, RedirectedOutputFallsBackToTheControllingTerminal) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(in_new_session([&] {
              // Opening the terminal in a new session makes it the controlling terminal.
              const int terminal = open(pty.name().c_str(), O_RDWR);
              // 10 lies outside the numbers check_devices() returns, so a failed setup can be told
              // from a failed check.
              if (terminal < 0) return 10;
              redirect_standard_output_to_pipe();
              return check_devices(true, false, -2);
            }),
            0);
}

// Exit status 0 when a terminal that cannot address cells gives plain lines: nothing is
// drawn, print-line writes to standard output, and the keyboard waits only when
// `keyboard_expected` (the lines show on that terminal).
int check_plain_lines(bool keyboard_expected) {
  const ConsoleDevices devices = open_console_devices();
  if (dynamic_cast<NullDisplay*>(devices.display.get()) == nullptr) return 1;
  // Standard output may well be a terminal here, but without cell addressing it does not count as
  // the console.
  if (devices.stdout_is_console) return 2;
  if (devices.terminal_fd != -1) return 3;
  const bool waits = dynamic_cast<TerminalKeyboard*>(devices.keyboard.get()) != nullptr;
  if (waits != keyboard_expected) return 4;
  if (devices.capabilities != TerminalCapabilities{false, false}) return 5;
  return 0;
}

TEST(ConsoleDevices, ADumbOrUnnamedTerminalGetsPlainLinesAndItsKeyboard) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  // The cast gives the list a single element type; a bare nullptr beside the strings would not
  // compile.
  for (const char* term : {"dumb", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(in_new_session([&] {
                // Runs after in_new_session() has set its default TERM, and so replaces it.
                term ? setenv("TERM", term, 1) : unsetenv("TERM");
                dup2(pty.slave(), STDOUT_FILENO);
                return check_plain_lines(true);
              }),
              0)
        << (term ? term : "(unset)");
  }
}

TEST(ConsoleDevices, ADumbControllingTerminalBehindRedirectedOutputIsNeverWaitedFor) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(in_new_session([&] {
              setenv("TERM", "dumb", 1);
              // Opening the terminal makes it the controlling one, so the devices could find it,
              // though the lines go to the pipe. A user there would see no prompt, so the keyboard
              // must not wait for them.
              if (open(pty.name().c_str(), O_RDWR) < 0) return 10;
              redirect_standard_output_to_pipe();
              return check_plain_lines(false);
            }),
            0);
}

TEST(ConsoleDevices, NoColorKeepsTheTerminalDisplay) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(in_new_session([&] {
              setenv("NO_COLOR", "1", 1);
              dup2(pty.slave(), STDOUT_FILENO);
              const ConsoleDevices devices = open_console_devices();
              // The first value says whether cells can be addressed, the second whether colours
              // are sent; NO_COLOR may turn off only the second.
              if (devices.capabilities != TerminalCapabilities{true, false}) return 1;
              return check_devices(true, true, STDOUT_FILENO);
            }),
            0);
}

TEST(TerminalCapabilities, TermAndNoColorDecideWhatIsDrawn) {
  struct Case {
    const char* term;
    const char* no_color;
    TerminalCapabilities expected;
  };
  // An empty NO_COLOR counts as not set, while "0" does count. A terminal that cannot address
  // cells gets no colours either, whatever NO_COLOR says.
  const Case cases[] = {
      {"xterm-256color", nullptr, {true, true}},
      {"screen", "", {true, true}},
      {"linux", nullptr, {true, true}},
      {"xterm-256color", "1", {true, false}},
      {"vt100", "0", {true, false}},  // any value that is not empty
      {"dumb", nullptr, {false, false}},
      {"dumb", "1", {false, false}},
      {"", nullptr, {false, false}},
      {nullptr, nullptr, {false, false}},
      {nullptr, "1", {false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal_capabilities(c.term, c.no_color), c.expected)
        << (c.term ? c.term : "(unset)") << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)");
  }
}

Frame frame_of(DisplaySize size, std::uint8_t attribute) {
  Frame frame;
  frame.size = size;
  frame.cells.assign(static_cast<std::size_t>(size.columns) * size.rows, Cell{' ', attribute});
  return frame;
}

// Every cell of `frame` that lies inside `terminal` shows with its glyph; nothing is
// written outside the terminal (the replay fails on that).
void expect_drawn_inside(const std::string& out, const Frame& frame, DisplaySize terminal) {
  // The grid has the size of the terminal, not of the frame, so that text beyond the terminal's
  // edge fails in put().
  ReplayedScreen screen(terminal);
  screen.replay(out);
  // Only the overlap can be checked: an 80x25 frame on a 39x60 terminal leaves 39 columns and 25
  // rows.
  for (int row = 1; row <= std::min(terminal.rows, frame.size.rows); ++row)
    for (int column = 1; column <= std::min(terminal.columns, frame.size.columns); ++column) {
      // Most cells are spaces, which an untouched cell also shows, so being sent is checked apart
      // from the glyph.
      ASSERT_TRUE(screen.at(row, column).written) << row << "," << column;
      ASSERT_EQ(screen.at(row, column).glyph,
                std::string(1, static_cast<char>(frame.at(row, column).ch)))
          << row << "," << column;
    }
}

TEST(TerminalDisplayClipped, ATerminalTooSmallForTheModeShowsWhatLiesInsideIt) {
  const DisplaySize start{80, 25};
  struct Case {
    DisplaySize terminal;
  };
  // One row short, short both ways, one column short with rows to spare, and the smallest terminal
  // there can be.
  const Case cases[] = {{{80, 24}}, {{30, 20}}, {{39, 60}}, {{1, 1}}};
  for (const Case& c : cases) {
    WriteCapture capture;
    TerminalDisplay display(capture.fd(), c.terminal);
    ASSERT_FALSE(display.can_show(kMode));  // the console stays in its start mode
    Frame frame = frame_of(start, 0x30);
    put_text(frame, 1, 1, "            Clearwarden 1.0             ", 0x1F);
    put_text(frame, 6, 14, "Setting up...", 0x30);
    put_text(frame, 25, 1, "row 25", 0x30);
    // There is no set_mode() before this: the first draw itself must take the alternate screen and
    // hide the cursor, in the same write as the cells.
    display.draw(frame);
    const std::string out = capture.only_write();
    EXPECT_TRUE(contains(out, "\x1b[?1049h")) << "the alternate screen is taken at once";
    EXPECT_TRUE(contains(out, "\x1b[?25l"));
    expect_drawn_inside(out, frame, c.terminal);
    display.restore();
    EXPECT_TRUE(contains(capture.only_write(), "\x1b[?1049l"));
  }
}

TEST(TerminalDisplayClipped, OnEightyByTwentyFourTheFatalScreenShowsAndRowTwentyFiveDoesNot) {
  WriteCapture capture;
  TerminalDisplay display(capture.fd(), DisplaySize{80, 24});
  Frame frame = frame_of({80, 25}, 0x07);
  put_text(frame, 1, 1, "Something has gone terribly awry!", 0x07);
  put_text(frame, 2, 1, "I gotta get outta here!", 0x07);
  put_text(frame, 25, 1, "never shown", 0x07);
  display.draw(frame);
  const std::string out = capture.only_write();
  EXPECT_TRUE(contains(out, "Something has gone terribly awry!"));
  EXPECT_TRUE(contains(out, "I gotta get outta here!"));
  EXPECT_FALSE(contains(out, "\x1b[25;")) << "row 25 lies below the terminal";
  EXPECT_FALSE(contains(out, "never shown"));
}

TEST(TerminalDisplayClipped, TheCursorStaysInsideTheTerminal) {
  WriteCapture capture;
  TerminalDisplay display(capture.fd(), DisplaySize{30, 20});
  Frame frame = frame_of({80, 25}, 0x30);
  display.draw(frame);
  capture.writes();
  frame.cursor_visible = true;
  frame.cursor_row = 25;
  frame.cursor_column = 81;
  display.draw(frame);
  // Row 25 is clamped to 20 and column 81 to 30, the last cell of this terminal.
  EXPECT_EQ(capture.only_write(), "\x1b[20;30H\x1b[3 q\x1b[?25h");
}

TEST(TerminalDisplayClipped, AfterTheRestoreNothingIsDrawnAgain) {
  WriteCapture capture;
  TerminalDisplay display(capture.fd(), DisplaySize{80, 24});
  display.draw(frame_of({80, 25}, 0x30));
  display.restore();
  capture.writes();
  display.draw(frame_of({80, 25}, 0x07));
  display.set_mode(kMode);
  // The bell, which otherwise needs no mode, is silent after the restore as well.
  display.beep();
  display.restore();
  EXPECT_TRUE(capture.writes().empty());
}

// Everything the master side of a pseudo-terminal has received so far.
std::string drain_master(const Pty& pty) {
  std::string bytes;
  char buffer[4096];
  pollfd entry{pty.master(), POLLIN, 0};
  // The output counts as complete once 50 ms pass with nothing new, so each call takes at least
  // that long when the terminal stays open, even when it returns an empty string.
  while (poll(&entry, 1, 50) == 1) {
    const ssize_t size = read(pty.master(), buffer, sizeof buffer);
    if (size <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(size));
  }
  return bytes;
}

TEST(TerminalDisplayClipped, AResizedTerminalGetsEverythingAgain) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  pty.resize(80, 24);
  TerminalDisplay display(pty.slave());
  Frame frame = frame_of({80, 25}, 0x30);
  put_text(frame, 25, 1, "ROW-25", 0x30);
  display.draw(frame);
  EXPECT_FALSE(contains(drain_master(pty), "ROW-25"));
  display.draw(frame);
  // While the size stays the same, an unchanged frame sends nothing; this makes the full redraw
  // below the effect of the resize.
  EXPECT_EQ(drain_master(pty), "");
  pty.resize(100, 30);
  display.draw(frame);
  const std::string out = drain_master(pty);
  EXPECT_TRUE(contains(out, "\x1b[2J"));
  EXPECT_TRUE(contains(out, "ROW-25"));
  // All 80 x 25 = 2000 cells are sent again, 6 of them the characters of "ROW-25", which leaves
  // 1994 spaces.
  EXPECT_EQ(count_of(out, " "), 80u * 25 - 6);
}

// Every SGR parameter list in `out`.
std::vector<std::string> sgr_parameters(const std::string& out) {
  std::vector<std::string> lists;
  for (std::size_t at = out.find("\x1b["); at != std::string::npos;
       at = out.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < out.size() && !std::isalpha(static_cast<unsigned char>(out[end]))) ++end;
    // Cursor moves and mode switches are stepped over; only a sequence whose first letter is m
    // holds colours.
    if (end < out.size() && out[end] == 'm') lists.push_back(out.substr(at + 2, end - at - 2));
  }
  return lists;
}

TEST(TerminalDisplayNoColour, KeepsTheLayoutAndBlinkButSendsNoColour) {
  WriteCapture plain_capture;
  WriteCapture colour_capture;
  TerminalDisplay plain(plain_capture.fd(), kMode, TerminalSettings{.colour = false});
  TerminalDisplay coloured(colour_capture.fd(), kMode);
  Frame frame = filled_frame(0x30);
  put_text(frame, 1, 1, std::string(40, 'T'), 0x1F);
  put_text(frame, 6, 14, "Setting up...", 0x30);
  put_text(frame, 10, 1, "B", 0x9E);
  // Both displays get the same frame, so any difference in the glyphs can come only from the
  // colour setting.
  for (TerminalDisplay* display : {&plain, &coloured}) {
    display->set_mode(kMode);
    display->draw(frame);
  }
  std::string out;
  for (const std::string& write : plain_capture.writes()) out += write;
  for (const std::string& list : sgr_parameters(out)) {
    std::istringstream parameters(list);
    // Splits "0;5" into "0" and "5". Reset and blink may pass; a colour number such as 30 or 97
    // fails.
    for (std::string number; std::getline(parameters, number, ';');)
      EXPECT_TRUE(number == "0" || number == "5" || number.empty()) << "ESC[" << list << "m";
  }
  EXPECT_TRUE(contains(out, "\x1b[0;5m"));  // the blinking cell still blinks
  ReplayedScreen plain_screen;
  ReplayedScreen colour_screen;
  plain_screen.replay(out);
  for (const std::string& write : colour_capture.writes()) colour_screen.replay(write);
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 40; ++column)
      ASSERT_EQ(plain_screen.at(row, column).glyph, colour_screen.at(row, column).glyph)
          << row << "," << column;
}

// A display on a pseudo-terminal that answers the cursor position query itself.
class CursorQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp() also keeps the test body from running, so the bodies may use `display`
    // without checking it.
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
    pty.resize(80, 30);
    // No size is passed, so the display asks the terminal for it, and it reads the answer to its
    // query from the same slave it draws on.
    display = std::make_unique<TerminalDisplay>(pty.slave(), std::nullopt,
                                                TerminalSettings{.answer_fd = pty.slave()});
    display->set_mode(kMode);
    frame = filled_frame(0x30);
    frame.cursor_row = 7;
    frame.cursor_column = 1;
    frame.cursor_visible = true;  // handed over to a child
    display->draw(frame);
    // Removes the output of the first draw, so that the tests see only what the query sends.
    drain_master(pty);
  }
  // Answers the next query with `answer` (none when empty); returns whether one came.
  std::thread answerer(std::string answer, std::atomic<bool>& asked) {
    // `asked` is captured by reference, so the caller must join the thread before that variable
    // goes.
    return std::thread([this, answer, &asked] {
      std::string seen;
      // Gives up after 40 quiet rounds of 50 ms, about two seconds, so the thread ends even when
      // no query comes. The output is collected across rounds in case the query arrives in pieces.
      for (int i = 0; i < 40 && !contains(seen, "\x1b[6n"); ++i) seen += drain_master(pty);
      asked = contains(seen, "\x1b[6n");
      if (asked && !answer.empty()) pty.type(answer);
    });
  }

  // Declared before the display, so the slave descriptor is still open when the display is
  // destroyed.
  Pty pty;
  std::unique_ptr<TerminalDisplay> display;
  Frame frame;
};

TEST_F(CursorQuery, TakesThePositionTheTerminalReports) {
  termios before{};
  tcgetattr(pty.slave(), &before);
  std::atomic<bool> asked{false};
  std::thread terminal = answerer("\x1b[12;5R", asked);
  const CursorPosition where = display->cursor();
  terminal.join();
  EXPECT_TRUE(asked);
  EXPECT_EQ(where.row, 12);
  EXPECT_EQ(where.column, 5);
  termios after{};
  tcgetattr(pty.slave(), &after);
  // The query may change the terminal's settings only for as long as it reads the answer.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // The whole answer was consumed; anything left over would look like typed keys to the next
  // reader.
  EXPECT_FALSE(has_input(pty.slave()));
}

TEST_F(CursorQuery, AnAnswerAtTheDrawnCursorKeepsThePendingWrapColumn) {
  frame.cursor_column = 41;
  display->draw(frame);
  drain_master(pty);
  std::atomic<bool> asked{false};
  // The terminal can report no more than column 40. That equals where column 41 was drawn, so the
  // cursor has not moved and the console's own 41 is kept.
  std::thread terminal = answerer("\x1b[7;40R", asked);
  const CursorPosition where = display->cursor();
  terminal.join();
  EXPECT_EQ(where.row, 7);
  EXPECT_EQ(where.column, 41);
}

TEST_F(CursorQuery, ATerminalThatDoesNotAnswerIsAskedOnce) {
  std::atomic<bool> asked{false};
  std::thread terminal = answerer("", asked);
  const auto start = std::chrono::steady_clock::now();
  const CursorPosition where = display->cursor();
  terminal.join();
  EXPECT_TRUE(asked);
  // A silent terminal may hold the program up only briefly, so the wait for an answer needs a
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(where.row, 7);  // where the console placed it
  EXPECT_EQ(where.column, 1);
  // The display remembers that no answer came, so a second call must not send the query and wait
  // again.
  display->cursor();
  EXPECT_FALSE(contains(drain_master(pty), "\x1b[6n"));
}

TEST_F(CursorQuery, KeysTypedAheadAreLeftAndNothingIsAsked) {
  pty.type("ls");     // a partial line, no Enter
  drain_master(pty);  // its echo
  // An answer would queue up behind the waiting keys and could not be read without taking them, so
  // the drawn position is used instead.
  const CursorPosition where = display->cursor();
  EXPECT_FALSE(contains(drain_master(pty), "\x1b[6n"));
  EXPECT_EQ(where.row, 7);
  // The keys are still there for whatever reads the terminal next.
  char typed[8] = {};
  ASSERT_TRUE(has_input(pty.slave()));
  EXPECT_EQ(read(pty.slave(), typed, sizeof typed), 2);
  EXPECT_EQ(std::string(typed), "ls");
}

TEST_F(CursorQuery, NotAskedWhileTheConsoleHasTheCursorHidden) {
  // SetUp() left the cursor visible, so it is hidden by a draw first, and the bytes of that draw
  // are dropped.
  frame.cursor_visible = false;
  display->draw(frame);
  drain_master(pty);
  display->cursor();
  EXPECT_FALSE(contains(drain_master(pty), "\x1b[6n"));
}

// Standard output's stand-in, over a pipe.
class FdLineOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    // Non-blocking on both ends: drain() can stop when the pipe is empty, and a writer meets a
    // full pipe as an error it has to handle.
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
  }
  std::string drain() {
    std::string text;
    char buffer[4096];
    ssize_t size;
    while ((size = read(read_end.get(), buffer, sizeof buffer)) > 0) text.append(buffer, size);
    return text;
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

TEST_F(FdLineOutputTest, BuffersUntilFlushOrEightKibibytes) {
  FdLineOutput output(write_end.get());
  output.write("Setting up...\r\n");
  EXPECT_EQ(drain(), "");
  output.flush();
  EXPECT_EQ(drain(), "Setting up...\r\n");
  // One byte over 8 KiB, so it must go out without a flush.
  const std::string big(8 * 1024 + 1, 'b');
  output.write(big);
  EXPECT_EQ(drain(), big);
}

TEST_F(FdLineOutputTest, KeepsNothingForTheNullDevice) {
  const UniqueFd null_device(open("/dev/null", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(null_device.valid());
  EXPECT_TRUE(FdLineOutput(null_device.get()).discards());
  FdLineOutput output(write_end.get());
  EXPECT_FALSE(output.discards());
}

TEST_F(FdLineOutputTest, FlushesWhenItGoes) {
  {
    // The inner scope destroys the output before drain() looks, so the line can have come only
    // from the destructor.
    FdLineOutput output(write_end.get());
    output.write("last line\r\n");
  }
  EXPECT_EQ(drain(), "last line\r\n");
}

TEST_F(FdLineOutputTest, WritesEverythingToAReaderSlowerThanThePipe) {
  const std::string big(1 << 20, 'q');
  std::string received;
  std::thread reader([&] {
    // Has to run beside the writer: the text is larger than the pipe, so the write cannot finish
    // until someone reads.
    while (received.size() < big.size()) {
      received += drain();
      std::this_thread::sleep_for(1ms);
    }
  });
  {
    FdLineOutput output(write_end.get());
    output.write(big);  // more than the pipe holds, on a non-blocking descriptor
  }
  reader.join();
  EXPECT_EQ(received, big);
}

TEST_F(FdLineOutputTest, AReaderThatHasGoneNeitherKillsTheProcessNorLeavesASignal) {
  // With the only reader closed, a write fails with EPIPE and raises SIGPIPE, which by default
  // ends the process.
  read_end.reset();
  FdLineOutput output(write_end.get());
  output.write("nobody reads this\r\n");
  output.flush();
  EXPECT_FALSE(write_all(write_end.get(), "x"));
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was merely blocked would still be pending here and would strike once it is
  // unblocked, so it must have been taken off as well.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

}  // namespace
}  // namespace cw
