/*
 * Exercises the console's model of a DOS text screen: cells with character and attribute, a
 * cursor, current colours, and a window of rows 1 to 24 that scrolls while row 25 stays put. The
 * tests call the console as a run does and compare its own frame, or the last frame drawn on the
 * fake display, cell by cell. Counters in the fakes show how many draws, mode changes, beeps,
 * restores and key waits an operation caused. When the console is given an output, printed lines
 * go there and leave the screen alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "fakes.h"
#include "run/console.h"
#include "run/run_sequence.h"

namespace cw {
namespace {

using test::FakeDisplay;
using test::FakeKeyboard;
using test::StringOutput;

// Rows and columns count from 1. Each cell's code is narrowed to char, so codes above 127 compare
// equal to the same bytes in a string.
std::string row_text(const Frame& frame, int row) {
  std::string text;
  for (int column = 1; column <= frame.size.columns; ++column)
    text += static_cast<char>(frame.at(row, column).ch);
  return text;
}

// The text of row `row` from `column` on, `length` characters long.
std::string text_at(const Frame& frame, int row, int column, std::size_t length) {
  // Columns count from 1 and substr from 0. Text reaching past the end of the row comes back
  // shorter, so an expected string must lie within one row.
  return row_text(frame, row).substr(column - 1, length);
}

bool row_has_attribute(const Frame& frame, int row, std::uint8_t attribute) {
  for (int column = 1; column <= frame.size.columns; ++column)
    if (frame.at(row, column).attr != attribute) return false;
  return true;
}

std::string blanks(std::size_t count) { return std::string(count, ' '); }

void expect_cursor(const Frame& frame, int row, int column) {
  EXPECT_EQ(frame.cursor_row, row);
  EXPECT_EQ(frame.cursor_column, column);
}

class ConsoleTest : public ::testing::Test {
 protected:
  // The console calls behind the banner, as the run makes them.
  void draw_banner() {
    // The order matters: a new mode comes up in light grey on black, and only a clear after the
    // colour call paints the whole screen in the new colours.
    console.set_mode(40, 25);
    console.colour(0, 3);
    console.clear();
    console.position(1, 1);
    console.colour(15, 1);
    console.print_line(kTitleBar);
    // Taken between two prints because the title fills all 40 columns: its newline must lead to
    // row 2 and not skip to row 3.
    cursor_after_title = {console.frame().cursor_row, console.frame().cursor_column};
    console.colour(0, 3);
    console.position(2, 7);
    console.print_line(kNoticeLine);
    console.position(3, 6);
    console.print_line(kWebAddress);
    console.position(6, 14);
    console.print_line("Setting up...");
  }

  // Blank cyan 40x25 screen with the cursor at `row`, `column`.
  void cyan_screen_at(int row, int column) {
    // From the second call on the size is already 40x25 and this does nothing; the clear below is
    // what wipes the text of an earlier case.
    console.set_mode(40, 25);
    console.colour(0, 3);
    console.clear();
    console.position(row, column);
  }

  const Frame& frame() const { return console.frame(); }

  FakeDisplay display;
  FakeKeyboard keyboard;
  // The null output means that printed lines go to the screen and not to a redirected stream.
  Console console{display, keyboard, nullptr};
  CursorPosition cursor_after_title;
};

// Construction reads the display's size but neither draws nor sets a mode. Attribute 07h is
// foreground 7 on background 0.
TEST_F(ConsoleTest, StartUpRecordsTheDisplayAndChangesNothingOnIt) {
  EXPECT_EQ(frame().size, (DisplaySize{80, 25}));
  EXPECT_EQ(console.foreground(), 7);
  EXPECT_EQ(console.background(), 0);
  EXPECT_EQ(console.text_attribute(), 0x07);
  expect_cursor(frame(), 1, 1);
  EXPECT_FALSE(frame().cursor_visible);
  EXPECT_EQ(console.window_bottom(), 24);
  EXPECT_EQ(display.draws, 0);
  EXPECT_TRUE(display.modes.empty());
}

// Text placed at column c has c - 1 blanks before it: "Setting up..." at column 14 has 13 before
// and 40 - 13 - 13 = 14 after. Black on 3 gives attribute 30h, and 15 on 1 gives 1Fh for the
// title.
TEST_F(ConsoleTest, BannerCells) {
  draw_banner();
  const Frame& shown = display.last;
  EXPECT_EQ(shown.size, (DisplaySize{40, 25}));
  EXPECT_EQ(row_text(shown, 1), kTitleBar);
  EXPECT_TRUE(row_has_attribute(shown, 1, 0x1F));
  EXPECT_EQ(cursor_after_title.row, 2);
  EXPECT_EQ(cursor_after_title.column, 1);
  EXPECT_EQ(row_text(shown, 2), blanks(6) + kNoticeLine + blanks(8));
  EXPECT_EQ(row_text(shown, 3), blanks(5) + kWebAddress + blanks(7));
  EXPECT_EQ(row_text(shown, 6), blanks(13) + "Setting up..." + blanks(14));
  for (int row = 2; row <= 25; ++row) {
    EXPECT_TRUE(row_has_attribute(shown, row, 0x30)) << row;
    if (row != 2 && row != 3 && row != 6) {
      EXPECT_EQ(row_text(shown, row), blanks(40)) << row;
    }
  }
  expect_cursor(shown, 7, 1);
  EXPECT_FALSE(shown.cursor_visible);
  ASSERT_EQ(display.modes.size(), 1u);
  EXPECT_EQ(display.modes[0], (DisplaySize{40, 25}));
  // set-mode, clear and four print-lines; colour and position show nothing.
  EXPECT_EQ(display.draws, 6);
}

TEST_F(ConsoleTest, FatalScreenCells) {
  draw_banner();
  console.colour(7, 0);
  // No position call follows, because a clear also homes the cursor: the first text lands on row
  // 1. The clear covers row 25 as well, although that row lies outside the window.
  console.clear();
  console.print_line("Something has gone terribly awry!");
  console.print_line("I gotta get outta here!");
  console.key_wait();
  const Frame& shown = display.last;
  EXPECT_EQ(row_text(shown, 1), "Something has gone terribly awry!" + blanks(7));
  EXPECT_EQ(row_text(shown, 2), "I gotta get outta here!" + blanks(17));
  for (int row = 1; row <= 25; ++row) {
    EXPECT_TRUE(row_has_attribute(shown, row, 0x07)) << row;
    if (row > 2) {
      EXPECT_EQ(row_text(shown, row), blanks(40)) << row;
    }
  }
  expect_cursor(shown, 3, 1);
  EXPECT_EQ(keyboard.waits, 1);
}

// The low four bits of the foreground go to bits 0 to 3, its 16 becomes the blink bit 80h, and the
// low three bits of the background go to bits 4 to 6. For 20 on 9 that is 4 + 10h + 80h = 94h; the
// 8 in the background is dropped.
TEST_F(ConsoleTest, TextAttributeFromColours) {
  struct Case {
    int foreground, background;
    std::uint8_t attribute;
  };
  const Case cases[] = {
      {0, 3, 0x30},   {15, 1, 0x1F}, {7, 0, 0x07}, {16, 0, 0x80},
      {31, 15, 0xFF}, {20, 9, 0x94}, {8, 8, 0x08}, {23, 7, 0xF7},
  };
  for (const Case& c : cases) {
    console.colour(c.foreground, c.background);
    EXPECT_EQ(console.text_attribute(), c.attribute) << c.foreground << "," << c.background;
  }
  EXPECT_EQ(display.draws, 0);
}

// An omitted colour keeps its value: after the first call the pair is 0 on 1, and then 17 keeps
// background 1, giving 1 + 10h + 80h = 91h. Cells already on screen keep their old attributes.
TEST_F(ConsoleTest, ColourChangesNothingAlreadyShownAndKeepsOmittedValues) {
  draw_banner();
  const Frame before = frame();
  const int draws = display.draws;
  console.colour(std::nullopt, 1);
  EXPECT_EQ(console.foreground(), 0);
  EXPECT_EQ(console.background(), 1);
  console.colour(17, std::nullopt);
  EXPECT_EQ(console.text_attribute(), 0x91);
  EXPECT_EQ(frame().cells, before.cells);
  EXPECT_EQ(display.draws, draws);
}

// Foreground 30 is 14 plus blink, so on background 3 the cell holds 0Eh + 30h + 80h = BEh.
TEST_F(ConsoleTest, BlinkingForegroundIsStoredInWrittenCells) {
  cyan_screen_at(5, 1);
  console.colour(16 + 14, 3);
  console.print_line("!");
  EXPECT_EQ(frame().at(5, 1).attr, 0xBE);
}

// "Deleting: " + entry + 12 blanks printed at row 10, column 1, over a row 11 that is
// full of "#" so that blanks landing there can be seen.
TEST_F(ConsoleTest, EntryLineSpillsPastRowTenOnlyWhenLongerThanEighteen) {
  // The line is 22 characters longer than the entry. An entry of 18 makes 40 and stays on row 10;
  // one of 19 makes 41, so a single blank overwrites the first "#" and the closing newline goes on
  // to row 12.
  struct Case {
    std::size_t entry_length;
    std::string row_11;  // what row 11 shows afterwards
    int cursor_row;      // after the closing newline
  };
  const std::string hashes(40, '#');
  const Case cases[] = {
      {1, hashes, 11},
      {13, hashes, 11},
      {18, hashes, 11},  // 40 characters: row 10 exactly
      {19, " " + hashes.substr(1), 12},
      {30, blanks(12) + hashes.substr(12), 12},
      {31, "e" + blanks(12) + hashes.substr(13), 12},
      {48, std::string(18, 'e') + blanks(12) + hashes.substr(30), 12},
      {58, std::string(28, 'e') + blanks(12), 12},  // 80 characters: rows 10 and 11 exactly
      {78, std::string(40, 'e'), 13},
  };
  for (const Case& c : cases) {
    // Row 11 has to be filled before the entry is printed; then the cursor is put back to row 10.
    cyan_screen_at(11, 1);
    console.print_line(hashes);
    console.position(10, 1);
    const std::string entry(c.entry_length, 'e');
    const std::string line = "Deleting: " + entry + blanks(12);
    console.print_line(line);
    const std::string row_10 = line.substr(0, 40);
    EXPECT_EQ(row_text(frame(), 10), row_10 + blanks(40 - row_10.size())) << c.entry_length;
    EXPECT_EQ(row_text(frame(), 11), c.row_11) << c.entry_length;
    // Only the entry of 78 gets this far: of its 100 characters, 20 land on row 12, followed by 20
    // untouched blanks.
    EXPECT_EQ(row_text(frame(), 12),
              line.size() > 80 ? line.substr(80) + blanks(120 - line.size()) : blanks(40))
        << c.entry_length;
    expect_cursor(frame(), c.cursor_row, 1);
  }
}

// The 18-character entry ends in column 28. The shorter line covers 10 + 5 + 12 = 27 columns, so
// the "R" in column 28 survives. The 12 closing blanks can hide a difference of at most 12
// characters.
TEST_F(ConsoleTest, ShorterEntryLeavesResidueOnlyWhenThirteenShorter) {
  cyan_screen_at(10, 1);
  console.print_line("Deleting: ABCDEFGHIJKLMNOPQR" + blanks(12));  // 18-character entry
  console.position(10, 1);
  console.print_line("Deleting: ABCDE" + blanks(12));  // 13 shorter
  EXPECT_EQ(row_text(frame(), 10), "Deleting: ABCDE" + blanks(12) + "R" + blanks(12));
  console.position(10, 1);
  console.print_line(blanks(40));
  EXPECT_EQ(row_text(frame(), 10), blanks(40));
}

// From column 30 there are 40 - 30 + 1 = 11 cells left. Text of 11 stays, while 12 characters move
// to row 6 as a whole and leave row 5 blank. At column 1 no such move is made, since a fresh row
// would offer no more room.
TEST_F(ConsoleTest, TextThatDoesNotFitStartsOnTheNextRow) {
  struct Case {
    int column;
    std::string text;
    int start_row, start_column, cursor_row;
  };
  const Case cases[] = {
      {30, std::string(11, 'f'), 5, 30, 6},  // fills the rest exactly: pending wrap, then row 6
      {30, std::string(12, 'g'), 6, 1, 7},   // one too many: starts on row 6
      {1, std::string(45, 'h'), 5, 1, 7},    // too long for any row: no newline at column 1
      {40, "i", 5, 40, 6},
      {40, "", 5, 40, 6},  // empty text: only the newline
  };
  for (const Case& c : cases) {
    cyan_screen_at(5, c.column);
    console.print_line(c.text);
    EXPECT_EQ(
        text_at(frame(), c.start_row, c.start_column, std::min<std::size_t>(c.text.size(), 40)),
        c.text.substr(0, 40))
        << c.column << " " << c.text;
    if (c.start_row == 6) {
      EXPECT_EQ(row_text(frame(), 5), blanks(40)) << c.text;
    }
    expect_cursor(frame(), c.cursor_row, 1);
  }
}

// After the 40th glyph the cursor waits behind the last column, and the move to the next row
// happens when another glyph arrives. A full row followed by the closing newline therefore takes
// one row, not two.
TEST_F(ConsoleTest, GlyphAfterPendingWrapWrapsOnlyThen) {
  cyan_screen_at(3, 1);
  console.print_line(std::string(40, 'a') + "b");  // 41 characters: 'b' wraps to row 4
  EXPECT_EQ(row_text(frame(), 3), std::string(40, 'a'));
  EXPECT_EQ(text_at(frame(), 4, 1, 2), "b ");
  expect_cursor(frame(), 5, 1);
}

// The text itself stays on row 25. Its closing newline scrolls rows 1 to 24 up by one, brings in a
// blank row 24 with attribute 30h and leaves the cursor there, not on row 25.
TEST_F(ConsoleTest, PrintLineOnRowTwentyFiveScrollsTheWindowAndKeepsRowTwentyFive) {
  draw_banner();
  console.position(25, 1);
  console.print_line("bottom");
  EXPECT_EQ(text_at(frame(), 25, 1, 6), "bottom");
  // The title bar has gone; the notice line moved up to row 1.
  EXPECT_EQ(row_text(frame(), 1), blanks(6) + kNoticeLine + blanks(8));
  EXPECT_EQ(row_text(frame(), 24), blanks(40));
  EXPECT_TRUE(row_has_attribute(frame(), 24, 0x30));
  expect_cursor(frame(), 24, 1);
}

// An entry of 539 characters makes a line of 561 that reaches row 24 from row 10; its
// closing newline scrolls the window. One of 538 stops at row 23's pending wrap.
TEST_F(ConsoleTest, LongEntryLineScrollsTheBannerOffButNotRowTwentyFive) {
  struct Case {
    std::size_t entry_length;
    bool scrolls;
  };
  for (const Case& c : {Case{538, false}, Case{539, true}, Case{560, true}, Case{561, true}}) {
    // The marker goes in first because its newline scrolls the window; printed later, it would
    // push the title bar off row 1.
    cyan_screen_at(25, 1);
    console.print_line("BOTTOM");  // scrolls a blank window; row 25 keeps the marker
    console.colour(15, 1);
    console.position(1, 1);
    console.print_line(kTitleBar);
    console.colour(0, 3);
    console.position(10, 1);
    const std::string line = "Deleting: " + std::string(c.entry_length, 'e') + blanks(12);
    // The count is taken here so that wrapping and scrolling within one long print can be shown to
    // cost a single draw.
    const int draws = display.draws;
    console.print_line(line);
    EXPECT_EQ(display.draws, draws + 1);
    EXPECT_EQ(row_text(frame(), 1) == kTitleBar, !c.scrolls) << c.entry_length;
    EXPECT_EQ(text_at(frame(), 25, 1, 7), "BOTTOM ") << c.entry_length;
    EXPECT_TRUE(row_has_attribute(frame(), 25, 0x30));
    EXPECT_EQ(frame().cursor_row, 24);
    // Rows 10-23 take the first 560 characters; the rest goes to row 24, and a scroll
    // moves all of it up one row.
    const int first_row = c.scrolls ? 9 : 10;
    EXPECT_EQ(row_text(frame(), first_row), line.substr(0, 40)) << c.entry_length;
    // A line of 560 characters leaves its last 40, from offset 520, on row 23. A longer line puts
    // the rest, from offset 560, on row 24, and the scroll lifts it to row 23.
    const std::string last_part = line.size() > 560 ? line.substr(560) : line.substr(520);
    EXPECT_EQ(row_text(frame(), 23), last_part + blanks(40 - last_part.size())) << c.entry_length;
    EXPECT_EQ(row_text(frame(), 24), blanks(40)) << c.entry_length;
  }
}

TEST_F(ConsoleTest, RejectedArgumentsRaiseFiveAndChangeNothing) {
  // The size 80x43 is turned down by the display itself; that refusal has to surface as error 5
  // just like an argument out of range.
  display.refused = {{80, 43}};
  struct Case {
    const char* what;
    std::function<void(Console&)> call;
  };
  const Case cases[] = {
      {"row 26", [](Console& c) { c.position(26, 1); }},
      {"row 0", [](Console& c) { c.position(0, 1); }},
      {"column 41", [](Console& c) { c.position(1, 41); }},
      {"column 0", [](Console& c) { c.position(std::nullopt, 0); }},
      {"foreground 32", [](Console& c) { c.colour(32, 0); }},
      {"foreground -1", [](Console& c) { c.colour(-1, std::nullopt); }},
      {"background 16", [](Console& c) { c.colour(0, 16); }},
      {"columns 300", [](Console& c) { c.set_mode(300, 25); }},
      {"rows -1", [](Console& c) { c.set_mode(40, -1); }},
      {"refused size", [](Console& c) { c.set_mode(80, 43); }},
      {"no rows", [](Console& c) { c.set_mode(40, 0); }},
  };
  draw_banner();
  // The cursor stands away from home and the colours differ from the start values, so a rejected
  // call that reset either would be noticed.
  console.position(4, 9);
  for (const Case& c : cases) {
    const Frame before = frame();
    const int draws = display.draws;
    const std::size_t modes = display.modes.size();
    try {
      c.call(console);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const DosError& error) {
      EXPECT_EQ(error.number(), 5) << c.what;
    }
    EXPECT_EQ(frame().cells, before.cells) << c.what;
    expect_cursor(frame(), 4, 9);
    EXPECT_EQ(frame().size, (DisplaySize{40, 25})) << c.what;
    // With foreground 32 the background 0 is valid by itself, yet it must not be applied: a call
    // takes effect in full or not at all.
    EXPECT_EQ(console.text_attribute(), 0x30) << c.what;
    EXPECT_EQ(display.draws, draws) << c.what;
    EXPECT_EQ(display.modes.size(), modes) << c.what;
  }
}

// The column limit follows the current width, so column 80 is accepted until the mode becomes 40
// columns wide. An omitted row keeps its value: after (25, 40), giving just column 3 leads to (25,
// 3).
TEST_F(ConsoleTest, PositionAcceptsRowTwentyFiveAndTheWholeWidthWithoutDrawing) {
  EXPECT_NO_THROW(console.position(25, 80));  // still the start width
  EXPECT_THROW(console.position(1, 81), DosError);
  console.set_mode(40, 25);
  const int draws = display.draws;
  console.position(25, 40);
  expect_cursor(frame(), 25, 40);
  console.position(std::nullopt, 3);
  expect_cursor(frame(), 25, 3);
  EXPECT_EQ(display.draws, draws);
}

// Omitted rows stand for the current number, so (80, omitted) equals the start size. Asking for
// the size already in use sets no mode and keeps the text on screen.
TEST_F(ConsoleTest, SetModeToTheSameSizeDoesNothing) {
  console.set_mode(80, std::nullopt);
  EXPECT_TRUE(display.modes.empty());
  EXPECT_EQ(display.draws, 0);

  draw_banner();
  const Frame before = frame();
  const int draws = display.draws;
  console.set_mode(40, 25);
  EXPECT_EQ(display.modes.size(), 1u);
  EXPECT_EQ(display.draws, draws);
  EXPECT_EQ(frame().cells, before.cells);
}

// The blank cells carry 07h while the console's current colours stay 0 on 3, so the two differ
// until something is printed or cleared.
TEST_F(ConsoleTest, SetModeBlanksEverythingHomesTheCursorAndKeepsColours) {
  console.colour(0, 3);
  console.position(12, 60);
  console.print_line("before");
  console.set_mode(40, 25);
  EXPECT_EQ(display.last.size, (DisplaySize{40, 25}));
  EXPECT_EQ(display.last.cells.size(), 1000u);
  // A fresh mode comes up blank light grey on black, as after a BIOS mode switch.
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(row_text(display.last, row), blanks(40));
    EXPECT_TRUE(row_has_attribute(display.last, row, 0x07));
  }
  expect_cursor(display.last, 1, 1);
  EXPECT_EQ(console.text_attribute(), 0x30);
  EXPECT_EQ(console.window_bottom(), 24);
}

// After a refusal the model must still be 80x25: a run that carries on past the error draws its
// texts at the same positions on the wider screen.
TEST_F(ConsoleTest, RefusedSetModeKeepsTheStartWidthForLaterOperations) {
  display.refused = {{40, 25}};  // a monochrome display
  EXPECT_THROW(console.set_mode(40, 25), DosError);
  console.colour(0, 3);
  console.clear();
  console.position(6, 14);
  console.print_line("Setting up...");
  EXPECT_EQ(display.last.size, (DisplaySize{80, 25}));
  EXPECT_EQ(text_at(display.last, 6, 14, 13), "Setting up...");
}

TEST_F(ConsoleTest, ControlCodes) {
  // The text's closing newline comes after the codes under test. Where the last glyph lands on row
  // 24, that newline scrolls the window, so the glyph is looked for on row 23.
  struct Case {
    const char* what;
    int row, column;
    std::string text;
    int check_row, check_column;
    std::string expected;  // what the cells from check_row, check_column hold afterwards
  };
  // Literals such as "\x1c" "b" are split because a hex escape takes in every hex digit that
  // follows and would swallow the "b". The strings that begin with a zero byte need their length,
  // as they would otherwise end at once. Tabs write blanks up to the next stop: from column 9,
  // itself a stop, they fill 9 to 16.
  const Case cases[] = {
      {"CR is a newline", 5, 1, "ab\rcd", 6, 1, "cd  "},
      {"LF is a newline", 5, 1, "ab\ncd", 5, 1, "ab  "},
      {"tab to column 9", 5, 1, "\tX", 5, 1, blanks(8) + "X"},
      {"tab at a stop writes eight", 5, 1, "abcdefgh\tX", 5, 9, blanks(8) + "X"},
      {"tab from column 40 ends at 41", 5, 40, "\t", 6, 1, blanks(40)},
      {"tab after pending wrap", 5, 1, std::string(40, 'a') + "\tX", 6, 1, blanks(8) + "X "},
      {"VT goes to the window top", 5, 3, "ab\vcd", 1, 1, "cd "},
      {"cursor right skips a cell", 5, 1,
       "a\x1c"
       "b",
       5, 1, "a b"},
      {"cursor left overwrites", 5, 1,
       "ab\x1d"
       "c",
       5, 1, "ac "},
      {"cursor up keeps the column", 5, 1,
       "ab\x1e"
       "c",
       4, 1, "  c"},
      {"cursor down keeps the column", 5, 1,
       "ab\x1f"
       "c",
       6, 1, "  c"},
      {"right stops at the last column", 5, 1, std::string(39, 'a') + "\x1c\x1cZ", 5, 40, "Z"},
      {"left stops at column 1", 5, 1, "\x1dZ", 5, 1, "Z"},
      {"left from the pending wrap", 5, 1, std::string(40, 'a') + "\x1dZ", 5, 40, "Z"},
      {"up stops at the window top", 1, 1, "\x1eZ", 1, 1, "Z"},
      {"up leaves row 25 for 24", 25, 1, "\x1eZ", 23, 1, "Z"},  // then the newline scrolls
      {"down stays on row 25", 25, 1, "\x1fZ", 25, 1, "Z"},
      {"down stops at the window bottom", 24, 1, "\x1fZ", 23, 1, "Z"},  // scrolled once
      {"other codes are glyphs", 5, 1, std::string("\0\1\2\3\4\5\6\b\16\33", 10), 5, 1,
       std::string("\0\1\2\3\4\5\6\b\16\33 ", 11)},
      {"bytes above 127 are glyphs", 5, 1, "\x80\xB0\xFF", 5, 1, "\x80\xB0\xFF"},
  };
  for (const Case& c : cases) {
    cyan_screen_at(c.row, c.column);
    console.print_line(c.text);
    EXPECT_EQ(text_at(frame(), c.check_row, c.check_column, c.expected.size()), c.expected)
        << c.what;
  }
}

TEST_F(ConsoleTest, EveryStoredGlyphCodeKeepsItsByte) {
  std::string codes;
  // Left out are the codes the console acts on: bell (7), tab to carriage return (9 to 13) and the
  // cursor moves (28 to 31). That leaves 32 - 1 - 5 - 4 = 22.
  for (int byte = 0; byte < 32; ++byte)
    if (byte != 7 && byte != 9 && byte != 10 && byte != 11 && byte != 12 && byte != 13 && byte < 28)
      codes += static_cast<char>(byte);
  ASSERT_EQ(codes.size(), 22u);
  cyan_screen_at(5, 1);
  console.print_line(codes);
  EXPECT_EQ(text_at(frame(), 5, 1, 22), codes);
  expect_cursor(frame(), 6, 1);
}

// The bell takes no cell, so "a" and "b" end up side by side. A form feed within a text clears in
// the current colours and homes the cursor, which wipes "junk" and puts "Z" at the top left, all
// within one draw.
TEST_F(ConsoleTest, BellBeepsWithoutMovingAndFormFeedClears) {
  cyan_screen_at(5, 1);
  console.print_line("a\ab");
  EXPECT_EQ(display.beeps, 1);
  EXPECT_EQ(text_at(frame(), 5, 1, 3), "ab ");

  console.colour(7, 0);
  console.position(9, 9);
  const int draws = display.draws;
  console.print_line("junk\fZ");
  EXPECT_EQ(display.draws, draws + 1);
  EXPECT_EQ(text_at(frame(), 1, 1, 2), "Z ");
  for (int row = 1; row <= 25; ++row) EXPECT_TRUE(row_has_attribute(frame(), row, 0x07)) << row;
  EXPECT_EQ(row_text(frame(), 5), blanks(40));
  expect_cursor(frame(), 2, 1);
}

TEST_F(ConsoleTest, OneDrawPerOperationAtMost) {
  struct Case {
    const char* what;
    std::function<void(Console&)> call;
    int draws;
  };
  // The order counts, since all cases share one console: the hand-over makes the cursor visible,
  // so the position call after it has to draw, while the same call with a hidden cursor does not.
  const Case cases[] = {
      {"long text with controls",
       [](Console& c) { c.print_line(std::string(900, 'x') + "\t\n\r\f"); }, 1},
      {"clear", [](Console& c) { c.clear(); }, 1},
      {"colour", [](Console& c) { c.colour(1, 2); }, 0},
      {"position", [](Console& c) { c.position(3, 3); }, 0},
      {"key-wait", [](Console& c) { c.key_wait(); }, 0},
      {"hand-over", [](Console& c) { c.hand_over(); }, 1},
      {"position with the cursor shown", [](Console& c) { c.position(4, 4); }, 1},
      {"take-back", [](Console& c) { c.take_back(); }, 1},
  };
  cyan_screen_at(1, 1);
  for (const Case& c : cases) {
    const int draws = display.draws;
    c.call(console);
    EXPECT_EQ(display.draws - draws, c.draws) << c.what;
    // Holds after calls that draw nothing as well: those may not change any cell.
    EXPECT_EQ(display.last.cells, frame().cells) << c.what;
  }
}

TEST_F(ConsoleTest, HandOverShowsTheCursorAndTakeBackHidesItWhereTheDisplayHasIt) {
  cyan_screen_at(7, 5);
  console.hand_over();
  EXPECT_TRUE(display.last.cursor_visible);
  expect_cursor(display.last, 7, 5);
  // Stands for a child that moved the cursor while it had the screen; the console must take over
  // this place instead of its own remembered one.
  display.reported_cursor = {12, 30};
  console.take_back();
  EXPECT_FALSE(display.last.cursor_visible);
  expect_cursor(display.last, 12, 30);
}

// Row 25 lies outside the scrolling window, so output may not go on there. The newline scrolls
// once, which removes the title bar, and drops the reported column 17.
TEST_F(ConsoleTest, TakeBackOnRowTwentyFivePerformsANewline) {
  draw_banner();
  console.hand_over();
  display.reported_cursor = {25, 17};
  console.take_back();
  expect_cursor(frame(), 24, 1);
  EXPECT_EQ(row_text(frame(), 1), blanks(6) + kNoticeLine + blanks(8));  // scrolled once
  EXPECT_FALSE(display.last.cursor_visible);
}

// Row 0 is raised to 1 and column 99 is cut to 41, one past the last of 40 columns. That is a
// legal place, the same one that a completely filled row leaves behind.
TEST_F(ConsoleTest, TakeBackKeepsAReportedCursorInsideTheScreen) {
  cyan_screen_at(1, 1);
  display.reported_cursor = {0, 99};
  console.take_back();
  expect_cursor(frame(), 1, 41);
  console.print_line("x");  // the pending wrap position: the text starts on row 2
  EXPECT_EQ(text_at(frame(), 2, 1, 1), "x");
}

// The second call must not reach the display again. The model outlives the restore, so the last
// screen can still be read from it.
TEST_F(ConsoleTest, RestoreHappensOnceAndKeepsTheModelOfTheLastScreen) {
  draw_banner();
  const Frame before = frame();
  const int draws = display.draws;
  console.restore();
  console.restore();
  EXPECT_EQ(display.restores, 1);
  EXPECT_EQ(display.draws, draws);
  EXPECT_EQ(frame().cells, before.cells);
}

TEST(ConsoleStartedAtFortyColumns, SetModeAndRestoreKeepTheLastScreen) {
  FakeDisplay display;
  // Has to be set before the console is constructed, because the console takes its size from the
  // display at that point.
  display.start = {40, 25};
  FakeKeyboard keyboard;
  Console console(display, keyboard, nullptr);
  console.set_mode(40, 25);
  EXPECT_TRUE(display.modes.empty());
  console.colour(7, 0);
  console.print_line("last words");
  console.restore();
  EXPECT_EQ(text_at(console.frame(), 1, 1, 10), "last words");
  expect_cursor(console.frame(), 2, 1);
}

// Redirected text goes out byte for byte with CR LF behind it: the 50 characters are not wrapped
// at column 40, and the tab and form feed are passed on without being acted on. The cursor stays
// where position put it.
TEST(ConsoleRedirected, PrintLineWritesTextAndCrLfAndLeavesTheScreenAlone) {
  FakeDisplay display;
  FakeKeyboard keyboard;
  StringOutput output;
  Console console(display, keyboard, &output);
  console.set_mode(40, 25);
  console.colour(0, 3);
  console.clear();
  console.position(6, 14);
  const Frame before = console.frame();
  const int draws = display.draws;
  console.print_line("Setting up...");
  console.print_line(std::string(50, 'z') + "\t\f");
  EXPECT_EQ(output.text, "Setting up...\r\n" + std::string(50, 'z') + "\t\f\r\n");
  EXPECT_EQ(console.frame().cells, before.cells);
  expect_cursor(console.frame(), 6, 14);
  EXPECT_EQ(display.draws, draws);
  EXPECT_EQ(display.beeps, 0);
  // The other operations still act on the display.
  EXPECT_EQ(display.modes.size(), 1u);
  // The two draws are those of set_mode and clear, both made before the first line was printed.
  EXPECT_EQ(draws, 2);
  EXPECT_TRUE(row_has_attribute(display.last, 25, 0x30));
}

// Flushing first keeps earlier lines ahead of whatever comes next, such as a child's own output
// after a hand-over. The count rises with each call, even though nothing was printed here.
TEST(ConsoleRedirected, OutputIsFlushedBeforeWaitingHandingOverAndRestoring) {
  FakeDisplay display;
  FakeKeyboard keyboard;
  StringOutput output;
  Console console(display, keyboard, &output);
  console.key_wait();
  EXPECT_EQ(output.flushes, 1);
  console.hand_over();
  EXPECT_EQ(output.flushes, 2);
  console.restore();
  EXPECT_EQ(output.flushes, 3);
}

}  // namespace
}  // namespace cw
