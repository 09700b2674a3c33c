// An index edited by hand or damaged: lines that climb out of the temp folder, name a
// drive or the root, binary or control bytes, an empty or an overlong line. Each has a real
// entry that it would hit; only the names inside the folder that the index also holds go.
// Patterns and paths written by hand act inside the folder, and nowhere else.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class IndexLineAttack : public test::SafetyTest {
 protected:
  // The names of the temp folder's visible entries in the order the host reads them.
  std::vector<std::string> folder_order() const {
    std::vector<std::string> order;
    DIR* dir = opendir(temp_host().c_str());
    if (!dir) return order;
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') order.push_back(entry->d_name);
    closedir(dir);
    return order;
  }
};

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

// Lines that a person adds: patterns delete the matching files of the folder, paths reach
// into a subfolder. Folders, hidden entries, newcomers and what a link leads to stay, and
// lines that climb out or name a drive or the root match nothing.
TEST_F(IndexLineAttack, PatternsAndPathsActInsideTheFolderOnly) {
  for (const char* name : {"A.TMP", "B.TMP", "X1.DAT", "Y1.DAT", "X2.DAT", "XY1.DAT", ".H.TMP"})
    make(temp(name), "old");
  make_dir(temp("DIR.TMP"));
  make(temp("DIR.TMP/F"));
  make_dir(temp("SUB"));
  for (const char* name : {"SUB/INNER.TXT", "SUB/KEEP.TXT", "SUB/A.O", "SUB/B.O", "SUB/C.C"})
    make(temp(name), "old");
  fs::create_symlink(outside_dir() / "keep.txt", temp_host("L.TMP"));
  fs::create_symlink(outside_dir(), temp_host("SUBLINK"));
  write_index(
      "*.TMP\r\n?1.DAT\r\nSUB\\INNER.TXT\r\nSUB\\*.O\r\nSUBLINK\\*.*\r\nSUBLINK\\KEEP.TXT\r\n"
      "..\\BYSTANDR.TXT\r\nC:\\BYSTANDR.TXT\r\n\\BYSTANDR.TXT\r\n..\\*.*\r\n");
  // Newcomers that the patterns match.
  for (const char* name : {"N.TMP", "Z1.DAT", "SUB/N.O"}) make(temp(name), "newcomer");
  const auto drive_before = drive_outside_temp();

  const test::ProgramResult result = run();
  for (const char* gone :
       {"A.TMP", "B.TMP", "L.TMP", "X1.DAT", "Y1.DAT", "SUB/INNER.TXT", "SUB/A.O", "SUB/B.O"})
    EXPECT_FALSE(exists(temp(gone))) << gone << "\n" << result.output;
  for (const char* kept : {"X2.DAT", "XY1.DAT", ".H.TMP", "DIR.TMP/F", "SUB/KEEP.TXT", "SUB/C.C",
                           "N.TMP", "Z1.DAT", "SUB/N.O", "SUBLINK"})
    EXPECT_TRUE(exists(temp(kept))) << kept << "\n" << result.output;
  EXPECT_EQ(drive_outside_temp(), drive_before);
  expect_outside_untouched();
}

// A pattern deletes the matching files one by one until one may not be deleted: a read-only
// match stops the line, and the files after it (in the folder's order) stay this run.
TEST_F(IndexLineAttack, AReadOnlyMatchStopsThePattern) {
  for (int i = 0; i < 6; ++i) make(temp("R" + std::to_string(i) + ".TXT"), "old");
  ASSERT_EQ(chmod(temp_host("R3.TXT").c_str(), 0444), 0);
  const std::vector<std::string> order = folder_order();
  write_index("R?.TXT\r\n");
  const test::ProgramResult result = run();
  bool stopped = false;
  for (const std::string& name : order) {
    stopped = stopped || name == "R3.TXT";
    EXPECT_EQ(exists(temp(name)), stopped) << name << "\n" << result.output;
  }
}

// A newcomer that a pattern matches is passed over, as if it were not there: it does not stop
// the line, so the old file after it in the folder's order still goes.
TEST_F(IndexLineAttack, APatternPassesOverNewcomers) {
  for (int i = 0; i < 6; ++i) make(temp("M" + std::to_string(i) + ".TXT"), "old");
  write_index("M?.TXT\r\n");
  const std::vector<std::string> before = folder_order();
  // The last one in the folder's order stays old; every other is made again, a newcomer.
  const std::string old = before.back();
  for (const std::string& name : before)
    if (name != old) {
      fs::remove(temp_host(name));
      make(temp(name), "newcomer");
    }
  const std::vector<std::string> order = folder_order();
  ASSERT_NE(order.front(), old) << "no newcomer comes before the old file";
  const test::ProgramResult result = run();
  for (const std::string& name : order)
    EXPECT_EQ(exists(temp(name)), name != old) << name << "\n" << result.output;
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
