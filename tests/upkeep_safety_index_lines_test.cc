// An index edited by hand or damaged: lines that climb out of the temp folder, name a
// drive, a wildcard, a path, binary or control bytes, an empty or an overlong line. Each
// has a real entry that it would hit; only the plain names that the index also holds go.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class IndexLineAttack : public test::SafetyTest {};

std::string binary_line() {
  std::string bytes = "BIN";
  // Every byte but CR and LF (which end a line) and 1Ah (which ends the data); a NUL is
  // dropped when read, so the bytes around it must not make a name of their own.
  for (int b = 0; b < 256; ++b)
    if (b != '\r' && b != '\n' && b != 0x1a) bytes += static_cast<char>(b);
  return bytes;
}

TEST_F(IndexLineAttack, HandEditedLinesNameNothing) {
  // What each hostile line would hit if it were acted on.
  make_dir("WINDOWS/X");  // ..\X and ..\ (C:\WINDOWS)
  make("WINDOWS/X/INSIDE.TXT", "inside");
  make(temp("NEW1.TXT"), "newcomer");      // *.*, *, ?.TXT
  make(temp("A.TXT"), "newcomer");         // ?.TXT
  make(temp("B"), "newcomer");             // *
  make(temp("VICTIM.TXT"), "newcomer");    // the tail of the overlong line
  make(temp("CTRL.TXT"), "newcomer");      // the control-byte lines without their bytes
  make(temp("BLANK.TXT"), "newcomer");     // a name with a blank after it
  make(temp("BYSTANDR.TXT"), "newcomer");  // what a drive or a root would have pointed at
  make_dir(temp("SUB"));                   // a path into it, and a doubled backslash
  make(temp("SUB/INNER.TXT"), "newcomer");
  // The plain names that must still go.
  make(temp("ORD.TXT"), "recorded");
  make_dir(temp("OLDDIR/deeper"));
  make(temp("OLDDIR/deeper/f.txt"), "recorded");

  const std::vector<std::string> hostile = {
      "..\\X",
      "..\\",
      "..\\..\\BYSTANDR.TXT",
      "..",
      ".",
      ".\\",
      "*\\",
      "C:*.*",
      "\\*.*",
      "C:\\BYSTANDR.TXT",
      "C:BYSTANDR.TXT",
      "\\BYSTANDR.TXT",
      "SUB\\\\",
      "\\",
      binary_line(),
      std::string(40000 - 10, 'A') + "VICTIM.TXT",
      std::string(32767, 'A') + "VICTIM.TXT",
      "CTRL\x01.TXT",
      "CTRL.TXT\x1b[2J",
      "CTRL.TXT\t",
      "BLANK.TXT ",
      " BLANK.TXT",
      "",
      "NEW1.TXT\nA.TXT",  // a LF alone does not end a line
  };
  std::string index;
  for (const std::string& line : hostile) index += line + "\r\n";
  index += "ORD.TXT\r\nOLDDIR\\\r\n";
  write_index(index);

  const auto drive_before = drive_outside_temp();
  auto temp_before = test::snapshot(temp_host());
  for (const char* gone : {"ORD.TXT", "OLDDIR", "OLDDIR/deeper", "OLDDIR/deeper/f.txt"})
    ASSERT_EQ(temp_before.erase(gone), 1u) << gone;

  const test::ProgramResult result = run();
  EXPECT_FALSE(exists(temp("ORD.TXT"))) << result.output;
  EXPECT_FALSE(exists(temp("OLDDIR"))) << result.output;
  EXPECT_EQ(test::snapshot(temp_host()), temp_before);
  EXPECT_EQ(drive_outside_temp(), drive_before);
  expect_outside_untouched();
  // The new index is the listing of what is there now: plain names only.
  const std::string written = read_file("CLWARDEN.IDX");
  EXPECT_TRUE(test::only_whole_lines(written)) << written;
  const std::vector<std::string> lines = test::crlf_lines(written);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{"A.TXT", "B", "BLANK.TXT", "BYSTANDR.TXT", "CTRL.TXT",
                                   "NEW1.TXT", "SUB\\", "VICTIM.TXT"}))
      << written;
}

// The last line of an index that its writer did not finish (no CR LF) names nothing, even
// when it is a plain name; the lines before it are acted on.
TEST_F(IndexLineAttack, AnUnfinishedLastLineIsNeverActedOn) {
  for (const char* cut : {"F", "F0", "F00", "F00.", "F00.T", "F00.TX", "F00.TXT", "F00.TXT\r"}) {
    SCOPED_TRACE(cut);
    make(temp("ORD.TXT"), "recorded");
    for (const char* name : {"F", "F0", "F00", "F00.T", "F00.TX", "F00.TXT"}) make(temp(name));
    write_index(std::string("ORD.TXT\r\n") + cut);
    run();
    EXPECT_FALSE(exists(temp("ORD.TXT")));
    for (const char* name : {"F", "F0", "F00", "F00.T", "F00.TX", "F00.TXT"})
      EXPECT_TRUE(exists(temp(name))) << name;
  }
}

}  // namespace
}  // namespace cw
