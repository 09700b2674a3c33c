// The purge pass and the index rebuild over in-memory files and a recorded interpreter.
#include <gtest/gtest.h>

#include "fakes.h"
#include "platform/dos_error.h"
#include "run/console.h"
#include "run/error_policy.h"
#include "test_support.h"
#include "upkeep/upkeep_phases.h"

namespace cw {
namespace {

constexpr const char* kTemp = "C:\\TEMP\\";

class PhasesTest : public ::testing::Test {
 protected:
  PhasesTest() { console.set_mode(40, 25); }

  std::string row_text(int row) const {
    std::string text;
    for (int c = 1; c <= 40; ++c) text += static_cast<char>(console.frame().at(row, c).ch);
    return text;
  }
  // The log lines of one kind ("delete", "rmdir", ...), in order.
  std::vector<std::string> logged(const std::string& kind) const {
    std::vector<std::string> lines;
    for (const auto& line : files.log)
      if (line.rfind(kind + " ", 0) == 0) lines.push_back(line);
    return lines;
  }

  test::FakeDisplay display;
  test::FakeKeyboard keyboard;
  test::StringOutput out;
  test::FakeDosFiles files;
  Console console{display, keyboard, nullptr};
  ErrorPolicy policy{console, files, out, keyboard, false};
  std::vector<std::string> commands;
  // The interpreter stand-in: records the line; a DIR writes `listing` into its target.
  std::string listing;
  bool interpreter_writes_listing = true;
  Upkeep upkeep{console, files, [this](std::string_view line) {
                  commands.emplace_back(line);
                  if (line.rfind("DIR ", 0) == 0 && interpreter_writes_listing)
                    files.files["C:\\CLWARDEN.$$$"] = listing;
                }};
};

TEST_F(PhasesTest, FirstPurgeCreatesAnEmptyIndexAndDeletesNothing) {
  purge_pass(upkeep, policy, kTemp);
  EXPECT_EQ(files.files.at("C:\\CLWARDEN.IDX"), "");
  EXPECT_TRUE(logged("delete").empty());
  EXPECT_TRUE(commands.empty());
  EXPECT_FALSE(files.any_open());
  EXPECT_EQ(row_text(6).substr(12, 16), "Reading index...");
  EXPECT_EQ(row_text(10), std::string(40, ' '));
}

TEST_F(PhasesTest, PurgeDealsWithEachEntryItsOwnWay) {
  files.files["C:\\CLWARDEN.IDX"] = "A.TXT\r\nSUB\\\r\n\r\nGONE.TXT\r\nro.txt\r\nLAST\r\n";
  files.files["C:\\TEMP\\A.TXT"] = "x";
  files.files["C:\\TEMP\\RO.TXT"] = "x";
  files.files["C:\\TEMP\\LAST"] = "x";
  files.fail("delete", "RO.TXT", err::kPathFileAccess);
  purge_pass(upkeep, policy, kTemp);
  EXPECT_EQ(commands, std::vector<std::string>{"DELTREE /Y C:\\TEMP\\SUB\\ > NUL"});
  EXPECT_EQ(logged("rmdir"), std::vector<std::string>{"rmdir C:\\TEMP\\SUB"});
  EXPECT_EQ(logged("delete"),
            (std::vector<std::string>{"delete C:\\TEMP\\A.TXT", "delete C:\\TEMP\\",
                                      "delete C:\\TEMP\\GONE.TXT", "delete C:\\TEMP\\RO.TXT",
                                      "delete C:\\TEMP\\LAST"}));
  EXPECT_EQ(files.files.count("C:\\TEMP\\A.TXT"), 0u);
  EXPECT_EQ(files.files.count("C:\\TEMP\\LAST"), 0u);
  EXPECT_EQ(files.files.count("C:\\TEMP\\RO.TXT"), 1u);  // refused, tolerated, kept
  EXPECT_EQ(keyboard.waits, 0);
  EXPECT_EQ(row_text(10), std::string(40, ' '));
  EXPECT_FALSE(files.any_open());
}

TEST_F(PhasesTest, EntryLineIsShownBeforeTheDeletion) {
  files.files["C:\\CLWARDEN.IDX"] = "LONGER.TXT\r\nB\r\n";
  files.fail("delete", "C:\\TEMP\\B", err::kDiskFull);  // fatal: the screen stops here
  EXPECT_THROW(purge_pass(upkeep, policy, kTemp), RunEnded);
  // The fatal screen has replaced the rows; the draw before it held the entry line.
  EXPECT_EQ(keyboard.waits, 1);
}

TEST_F(PhasesTest, UnreadableIndexEndsThePurgeWithRowTenBlank) {
  files.files["C:\\CLWARDEN.IDX"] = "A.TXT\r\n";
  files.fail("open", "#3 read", err::kPathFileAccess);
  purge_pass(upkeep, policy, kTemp);
  EXPECT_TRUE(logged("delete").empty());
  EXPECT_FALSE(files.any_open());
  EXPECT_EQ(row_text(10), std::string(40, ' '));
}

TEST_F(PhasesTest, DeletingTheOpenIndexIsFatal) {
  files.files["C:\\CLWARDEN.IDX"] = "CLWARDEN.IDX\r\nOTHER.TXT\r\n";
  files.files["C:\\OTHER.TXT"] = "x";
  EXPECT_THROW(purge_pass(upkeep, policy, "C:\\"), RunEnded);
  EXPECT_EQ(policy.held_error(), err::kFileAlreadyOpen);
  EXPECT_EQ(files.files.count("C:\\OTHER.TXT"), 1u);  // nothing after the failure is done
  EXPECT_FALSE(files.any_open());                     // the end of the run closed number 3
}

TEST_F(PhasesTest, RebuildWritesOneEntryPerEntryLine) {
  files.files["C:\\CLWARDEN.IDX"] = "OLD\r\n";
  listing = std::string(" Volume in drive C has no label\r\n Directory of C:\\TEMP\r\n\r\n") +
            test::listing_columns(".", "", "<DIR>", " 12-30-26") + "\r\n" +
            test::listing_columns("..", "", "<DIR>", " 12-30-26") + "\r\n" +
            test::listing_columns("A", "TXT", "", "    1 12-30-26") + "\r\n" +
            test::listing_columns("SUB", "", "<DIR>", " 12-30-26") + "\r\n" +
            test::listing_columns("~ABCDEFG", "DOC", "", "    9 12-30-26 Long name.docx") + "\r\n" +
            "        3 file(s)           10 bytes\r\n";
  index_rebuild(upkeep, policy, kTemp);
  EXPECT_EQ(commands, std::vector<std::string>{"DIR C:\\TEMP\\ > C:\\CLWARDEN.$$$"});
  EXPECT_EQ(files.files.at("C:\\CLWARDEN.IDX"), "A.TXT\r\nSUB\\\r\n~ABCDEFG.DOC\r\n");
  EXPECT_EQ(files.files.count("C:\\CLWARDEN.$$$"), 0u);
  // The index is closed before the listing, and the listing deleted last.
  std::vector<std::string> tail(files.log.end() - 3, files.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"close #4", "close #6", "delete C:\\CLWARDEN.$$$"}));
  EXPECT_EQ(row_text(6).substr(10, 18), "Resetting index...");
  EXPECT_EQ(keyboard.waits, 0);
}

TEST_F(PhasesTest, MissingListingLeavesAnEmptyIndex) {
  files.files["C:\\CLWARDEN.IDX"] = "OLD\r\n";
  interpreter_writes_listing = false;
  index_rebuild(upkeep, policy, kTemp);
  EXPECT_EQ(files.files.at("C:\\CLWARDEN.IDX"), "");
  EXPECT_FALSE(files.any_open());
  EXPECT_EQ(keyboard.waits, 0);
}

TEST_F(PhasesTest, ReadOnlyIndexKeepsItsOldContents) {
  files.files["C:\\CLWARDEN.IDX"] = "OLD\r\n";
  listing = "NEW      TXT            1 12-30-26  4:15a\r\n";
  files.fail("delete", "CLWARDEN.IDX", err::kPathFileAccess);
  files.fail("open", "CLWARDEN.IDX #4", err::kPathFileAccess);
  index_rebuild(upkeep, policy, kTemp);
  EXPECT_EQ(files.files.at("C:\\CLWARDEN.IDX"), "OLD\r\n");
  EXPECT_EQ(files.files.count("C:\\CLWARDEN.$$$"), 0u);
  EXPECT_EQ(keyboard.waits, 0);
}

TEST_F(PhasesTest, FullDiskWhileTheIndexIsWrittenIsFatal) {
  listing = "A        TXT            1 12-30-26  4:15a\r\n";
  files.fail("close", "#4", err::kDiskFull);
  EXPECT_THROW(index_rebuild(upkeep, policy, kTemp), RunEnded);
  EXPECT_EQ(policy.held_error(), err::kDiskFull);
  EXPECT_EQ(files.files.count("C:\\CLWARDEN.$$$"), 1u);  // the run stopped before step 18
  EXPECT_FALSE(files.any_open());
}

}  // namespace
}  // namespace cw
