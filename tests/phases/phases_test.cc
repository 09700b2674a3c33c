// The purge pass and the index rebuild over in-memory files and a recorded interpreter.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "dos/dos_error.h"
#include "fakes.h"
#include "phases/upkeep_phases.h"
#include "run/console.h"
#include "run/error_policy.h"
#include "run/run_sequence.h"
#include "test_support.h"

namespace cw {
namespace {

constexpr const char* kTemp = "C:\\TEMP\\";

class PhasesTest : public ::testing::Test, protected test::ConsoleAndPolicy {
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

// Only a whole line that names entries inside the temp folder is acted on: lines that climb
// out, name a drive or hold a blank or a control byte, and torn lines, delete nothing.
TEST_F(PhasesTest, PurgeActsOnlyOnWholeLinesInsideTheFolder) {
  files.files["C:\\CLWARDEN.IDX"] =
      "..\\X\r\n..\\\r\n*.*\r\nC:\\X\r\nA B\r\nSUB\\INNER\r\n\x01\r\nKEEP.TXT\r\n"
      "OLD\\\r\n\\X\r\nC:*.*\r\nF000";
  purge_pass(upkeep, policy, TempFolder{kTemp});
  EXPECT_EQ(logged("delete"),
            (std::vector<std::string>{"delete C:\\TEMP\\*.*", "delete C:\\TEMP\\SUB\\INNER",
                                      "delete C:\\TEMP\\KEEP.TXT"}));
  EXPECT_EQ(commands, std::vector<std::string>{"DELTREE /Y C:\\TEMP\\OLD\\ > NUL"});
  EXPECT_EQ(logged("rmdir"), std::vector<std::string>{"rmdir C:\\TEMP\\OLD"});
  // The same last line with its CR LF is acted on.
  files.files["C:\\CLWARDEN.IDX"] = "F000\r\n";
  files.log.clear();
  purge_pass(upkeep, policy, TempFolder{kTemp});
  EXPECT_EQ(logged("delete"), std::vector<std::string>{"delete C:\\TEMP\\F000"});
}

// Guards that let everything pass and keep the log's lines; tests override what they need.
class PassingGuards : public RunGuards {
 public:
  std::optional<std::string> admit_temp_folder(TempFolder&) override { return std::nullopt; }
  bool stop_requested() override { return false; }
  void log(std::string_view line, LogEvent) override { lines.emplace_back(line); }
  std::optional<std::string> begin_purge(const TempFolder&) override { return std::nullopt; }
  void purge_ended() override {}
  void listing_begins(const TempFolder&) override {}
  void index_about_to_be_created(const TempFolder&) override {}
  void settings_known(const TempFolder&) override {}
  void settings_unreadable(const SettingsFault& fault) override {
    unreadable.push_back(fault.error);
  }
  std::vector<std::string> lines;
  std::vector<int> unreadable;
};

class StopAfterFirstDeletion : public PassingGuards {
 public:
  explicit StopAfterFirstDeletion(test::FakeDosFiles& files) : files_(files) {}
  bool stop_requested() override { return !logged_deletions().empty(); }

 private:
  std::vector<std::string> logged_deletions() const {
    std::vector<std::string> deletions;
    for (const std::string& line : files_.log)
      if (line.rfind("delete ", 0) == 0) deletions.push_back(line);
    return deletions;
  }
  test::FakeDosFiles& files_;
};

// A termination request: no further entry is deleted, and the pass still ends as usual.
TEST_F(PhasesTest, TerminationRequestEndsThePurgeAtTheNextEntry) {
  files.files["C:\\CLWARDEN.IDX"] = "A.TXT\r\nB.TXT\r\nC.TXT\r\n";
  StopAfterFirstDeletion guards(files);
  upkeep.guards = &guards;
  purge_pass(upkeep, policy, TempFolder{kTemp});
  EXPECT_EQ(logged("delete"), std::vector<std::string>{"delete C:\\TEMP\\A.TXT"});
  EXPECT_FALSE(files.any_open());
  EXPECT_EQ(row_text(10), std::string(40, ' '));
}

class RefuseEveryFolder : public PassingGuards {
 public:
  std::optional<std::string> admit_temp_folder(TempFolder&) override {
    return "it is the root of drive C:";
  }
};

// A refused temp folder: nothing is deleted, nothing recorded, and the log says why.
TEST_F(PhasesTest, RefusedTempFolderIsNeitherPurgedNorRecorded) {
  files.files["C:\\CLWARDEN.IDX"] = "A.TXT\r\nSUB\\\r\n";
  files.files["C:\\CLWARDEN.DIR"] = "C:\\\r\n";
  RefuseEveryFolder guards;
  upkeep.guards = &guards;
  UpkeepPhases phases(upkeep);
  phases.settings(policy);
  phases.purge(policy);
  phases.rebuild_index(policy);
  EXPECT_TRUE(logged("delete").empty());
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(files.files.at("C:\\CLWARDEN.IDX"), "A.TXT\r\nSUB\\\r\n");
  ASSERT_EQ(guards.lines.size(), 1u);
  EXPECT_EQ(guards.lines[0],
            "the temp folder C:\\ is refused: it is the root of drive C:; nothing is deleted or "
            "recorded");
}

// A last listing line that the listing command did not finish is never recorded.
// The moment of the listing is taken before the listing command runs, never after it: an
// entry born while the command lists the folder is then a newcomer. And the record is kept
// only once the index file is gone, just before it is created anew.
TEST_F(PhasesTest, TheListingMomentIsTakenBeforeTheListingCommand) {
  struct OrderGuards : PassingGuards {
    explicit OrderGuards(std::vector<std::string>& events) : events(events) {}
    void listing_begins(const TempFolder& temp) override {
      events.push_back("moment " + temp.dos_path);
    }
    void index_about_to_be_created(const TempFolder&) override { events.push_back("record"); }
    std::vector<std::string>& events;
  };
  std::vector<std::string> events;
  OrderGuards guards(events);
  upkeep.guards = &guards;
  upkeep.run_command = [this, &events](std::string_view line) {
    events.emplace_back(line.substr(0, 4));
    if (line.rfind("DIR ", 0) == 0) files.files["C:\\CLWARDEN.$$$"] = listing;
  };
  files.files["C:\\CLWARDEN.IDX"] = "OLD.TXT\r\n";
  index_rebuild(upkeep, policy, TempFolder{kTemp});
  EXPECT_EQ(events, (std::vector<std::string>{std::string("moment ") + kTemp, "DIR ", "record"}));
  EXPECT_EQ(files.files.count("C:\\CLWARDEN.IDX"), 1u);
}

TEST_F(PhasesTest, RebuildNeverRecordsAnUnfinishedLastListingLine) {
  listing =
      test::listing_columns("KEEP", "TXT", "") + "\r\n" + test::listing_columns("F000", "", "");
  index_rebuild(upkeep, policy, TempFolder{kTemp});
  EXPECT_EQ(files.files.at("C:\\CLWARDEN.IDX"), "KEEP.TXT\r\n");
  listing += "\r\n";  // the same line finished
  index_rebuild(upkeep, policy, TempFolder{kTemp});
  EXPECT_EQ(files.files.at("C:\\CLWARDEN.IDX"), "KEEP.TXT\r\nF000\r\n");
}

TEST_F(PhasesTest, FirstPurgeCreatesAnEmptyIndexAndDeletesNothing) {
  purge_pass(upkeep, policy, TempFolder{kTemp});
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
  purge_pass(upkeep, policy, TempFolder{kTemp});
  EXPECT_EQ(commands, std::vector<std::string>{"DELTREE /Y C:\\TEMP\\SUB\\ > NUL"});
  EXPECT_EQ(logged("rmdir"), std::vector<std::string>{"rmdir C:\\TEMP\\SUB"});
  // The empty line names no entry and is not acted on.
  EXPECT_EQ(logged("delete"),
            (std::vector<std::string>{"delete C:\\TEMP\\A.TXT", "delete C:\\TEMP\\GONE.TXT",
                                      "delete C:\\TEMP\\RO.TXT", "delete C:\\TEMP\\LAST"}));
  EXPECT_EQ(files.files.count("C:\\TEMP\\A.TXT"), 0u);
  EXPECT_EQ(files.files.count("C:\\TEMP\\LAST"), 0u);
  EXPECT_EQ(files.files.count("C:\\TEMP\\RO.TXT"), 1u);  // refused, tolerated, kept
  EXPECT_EQ(keyboard.waits, 0);
  EXPECT_EQ(row_text(10), std::string(40, ' '));
  EXPECT_FALSE(files.any_open());
}

// Row 10 is filled with "X" first, so that every blank that the pass writes there shows.
TEST_F(PhasesTest, EntryLineStandsOnRowTenWithTwelveBlanksBehindIt) {
  const std::string kFull(40, 'X');
  const std::string kBlank(40, ' ');
  auto blanks = [](std::size_t n) { return std::string(n, ' '); };
  auto xs = [](std::size_t n) { return std::string(n, 'X'); };
  struct Case {
    const char* what;
    std::string index;
    std::vector<std::string> row_ten;  // after the "X" line, one text per change
  } cases[] = {
      {"one file", "A.TXT\r\n", {"Deleting: A.TXT" + blanks(12) + xs(13), kBlank}},
      {"shorter entry after a longer one",
       "LONGNAME.TXT\r\nB\r\n",
       {"Deleting: LONGNAME.TXT" + blanks(12) + xs(6), "Deleting: B" + blanks(23) + xs(6), kBlank}},
      {"empty line", "\r\n", {"Deleting: " + blanks(12) + xs(18), kBlank}},
      {"subdirectory", "SUB\\\r\n", {"Deleting: SUB\\" + blanks(12) + xs(14), kBlank}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeDisplay screen;
    Console shown(screen, keyboard, nullptr);
    shown.set_mode(40, 25);
    shown.position(10, 1);
    shown.print_line(kFull);
    test::FakeDosFiles disk;
    disk.files["C:\\CLWARDEN.IDX"] = c.index;
    ErrorPolicy quiet(shown, disk, out, keyboard, false);
    Upkeep on_screen{shown, disk, [](std::string_view) {}};
    purge_pass(on_screen, quiet, TempFolder{kTemp});
    std::vector<std::string> expected{kBlank, kFull};
    expected.insert(expected.end(), c.row_ten.begin(), c.row_ten.end());
    EXPECT_EQ(screen.row_history(10), expected);
    // Nothing of the pass lands on the rows around it.
    EXPECT_EQ(screen.row_history(9), std::vector<std::string>{kBlank});
    EXPECT_EQ(screen.row_history(11), std::vector<std::string>{kBlank});
  }
  EXPECT_EQ(keyboard.waits, 0);
}

TEST_F(PhasesTest, EntryLineIsShownBeforeTheDeletion) {
  files.files["C:\\CLWARDEN.IDX"] = "LONGER.TXT\r\nB\r\n";
  files.fail("delete", "C:\\TEMP\\B", err::kDiskFull);  // fatal: the screen stops here
  EXPECT_THROW(purge_pass(upkeep, policy, TempFolder{kTemp}), RunEnded);
  EXPECT_EQ(keyboard.waits, 1);
  // The fatal screen has replaced the rows; the frames before it held the entry line.
  const std::vector<std::string> row_ten = display.row_history(10);
  ASSERT_GE(row_ten.size(), 3u);
  EXPECT_EQ(row_ten[row_ten.size() - 2], "Deleting: B" + std::string(29, ' '));
  EXPECT_EQ(row_text(1).substr(0, 33), "Something has gone terribly awry!");
}

TEST_F(PhasesTest, UnreadableIndexEndsThePurgeWithRowTenBlank) {
  files.files["C:\\CLWARDEN.IDX"] = "A.TXT\r\n";
  files.fail("open", "#3 read", err::kPathFileAccess);
  purge_pass(upkeep, policy, TempFolder{kTemp});
  EXPECT_TRUE(logged("delete").empty());
  EXPECT_FALSE(files.any_open());
  EXPECT_EQ(row_text(10), std::string(40, ' '));
}

TEST_F(PhasesTest, DeletingTheOpenIndexIsFatal) {
  files.files["C:\\CLWARDEN.IDX"] = "CLWARDEN.IDX\r\nOTHER.TXT\r\n";
  files.files["C:\\OTHER.TXT"] = "x";
  EXPECT_THROW(purge_pass(upkeep, policy, TempFolder{"C:\\"}), RunEnded);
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
  index_rebuild(upkeep, policy, TempFolder{kTemp});
  EXPECT_EQ(commands, std::vector<std::string>{"DIR C:\\TEMP\\ > C:\\CLWARDEN.$$$"});
  EXPECT_EQ(files.files.at("C:\\CLWARDEN.IDX"), "A.TXT\r\nSUB\\\r\n~ABCDEFG.DOC\r\n");
  EXPECT_EQ(files.files.count("C:\\CLWARDEN.$$$"), 0u);
  // The index is closed before the listing, and the listing deleted last.
  std::vector<std::string> tail(files.log.end() - 3, files.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"close #4", "close #6", "delete C:\\CLWARDEN.$$$"}));
  EXPECT_EQ(row_text(6).substr(10, 18), "Resetting index...");
  EXPECT_EQ(keyboard.waits, 0);
}

// Each kind of listing line, through the rebuild itself: the line goes into the listing
// file, and the index file shows what became of it.
TEST_F(PhasesTest, RebuildCutsEachKindOfListingLineAtItsColumns) {
  using test::listing_columns;
  struct Case {
    const char* what;
    std::string line;
    std::string index;  // "" when the line is skipped
  } cases[] = {
      {"empty line", "", ""},
      {"heading", " Directory of C:\\WINDOWS\\TEMP", ""},
      {"total", "        3 file(s)           10 bytes", ""},
      {"blank first, rest like an entry", " README  TXT", ""},
      {"dot entry", listing_columns(".", "", "<DIR>", "  12-30-26  4:15a"), ""},
      {"dot-dot entry", listing_columns("..", "", "<DIR>", "  12-30-26  4:15a"), ""},
      {"dot first, rest like an entry", listing_columns(".PROFILE", "TXT", ""), ""},
      {"file without extension", listing_columns("MAKEFILE", "", "", "  120 12-30-26"),
       "MAKEFILE\r\n"},
      {"8.3 gives 12 characters", listing_columns("LONGNAME", "TXT", "", "    7 12-30-26"),
       "LONGNAME.TXT\r\n"},
      {"subdirectory", listing_columns("CACHE", "", "<DIR>", "  12-30-26  4:15a"), "CACHE\\\r\n"},
      {"subdirectory with extension gives 13 characters",
       listing_columns("LONGNAME", "BAK", "<DIR>", "  12-30-26"), "LONGNAME.BAK\\\r\n"},
      {"lower-case <dir>", listing_columns("CACHE", "", "<dir>"), "CACHE\r\n"},
      {"<DIR> one column early", "CACHE         <DIR>", "CACHE\r\n"},
      {"<DIR> one column late", "CACHE           <DIR>", "CACHE\r\n"},
      {"type field cut short", listing_columns("CACHE", "", "<DIR"), "CACHE\r\n"},
      {"<DIR> after column 21", listing_columns("CACHE", "", "", "  <DIR>"), "CACHE\r\n"},
      {"columns 9 and 13-15 are not read", "ABCDEFGHIXYZQRS<DIR>", "ABCDEFGH.XYZ\\\r\n"},
      {"short line, name only", "AB", "AB\r\n"},
      {"line of 8 with trailing blanks", "ABC     ", "ABC\r\n"},
      {"line of 9", "ABCDEFGHI", "ABCDEFGH\r\n"},
      {"short line ending in the extension", "A        B", "A.B\r\n"},
      {"tab at the end of the name field", listing_columns("NAME\t", "TXT", ""), "NAME\t.TXT\r\n"},
      {"leading blank of a field kept", "A         XY", "A. XY\r\n"},
      {"long name after column 21",
       listing_columns("~K3J9_2Q", "DOC", "", "   10 12-30-26  4:15a My Report.docx"),
       "~K3J9_2Q.DOC\r\n"},
      {"message line", "File not found", "File not.fou\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    listing = c.line + "\r\n";
    index_rebuild(upkeep, policy, TempFolder{kTemp});
    EXPECT_EQ(files.files.at("C:\\CLWARDEN.IDX"), c.index);
    EXPECT_EQ(files.files.count("C:\\CLWARDEN.$$$"), 0u);
  }
  EXPECT_EQ(keyboard.waits, 0);
}

// A listing that a stopped run left behind and that cannot be removed is never read: the
// listing command does not run, and the index is re-created empty.
TEST_F(PhasesTest, LeftoverListingThatStaysIsNeverRead) {
  files.files["C:\\CLWARDEN.IDX"] = "OLD\r\n";
  files.files["C:\\CLWARDEN.$$$"] = test::listing_columns("STALE", "TXT", "") + "\r\n";
  listing = test::listing_columns("FRESH", "TXT", "") + "\r\n";
  files.fail("delete", "CLWARDEN.$$$", err::kPathFileAccess);
  index_rebuild(upkeep, policy, TempFolder{kTemp});
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(files.files.at("C:\\CLWARDEN.IDX"), "");
  EXPECT_FALSE(files.any_open());
  EXPECT_EQ(keyboard.waits, 0);
  // One that can be removed is, and this run's listing is read.
  files.files["C:\\CLWARDEN.$$$"] = test::listing_columns("STALE", "TXT", "") + "\r\n";
  index_rebuild(upkeep, policy, TempFolder{kTemp});
  EXPECT_EQ(commands, std::vector<std::string>{"DIR C:\\TEMP\\ > C:\\CLWARDEN.$$$"});
  EXPECT_EQ(files.files.at("C:\\CLWARDEN.IDX"), "FRESH.TXT\r\n");
}

// The whole run over the in-memory files: all four phases build and run, and the run
// deletes what the index named and records what the listing names.
TEST_F(PhasesTest, EveryPhaseOfTheRunBuildsAndRuns) {
  files.files["C:\\CLWARDEN.IDX"] = "OLD.TXT\r\n";
  files.files["C:\\WINDOWS\\TEMP\\OLD.TXT"] = "x";
  listing = test::listing_columns("NEW", "TXT", "") + "\r\n";
  UpkeepPhases phases(upkeep);
  EXPECT_NO_THROW(run_sequence(console, policy, phases));
  EXPECT_EQ(files.files.at("C:\\CLWARDEN.DIR"), "C:\\WINDOWS\\TEMP\r\n");
  EXPECT_EQ(files.files.count("C:\\WINDOWS\\TEMP\\OLD.TXT"), 0u);
  EXPECT_EQ(commands, std::vector<std::string>{"DIR C:\\WINDOWS\\TEMP\\ > C:\\CLWARDEN.$$$"});
  EXPECT_EQ(files.files.at("C:\\CLWARDEN.IDX"), "NEW.TXT\r\n");
  EXPECT_EQ(display.restores, 1);
  EXPECT_EQ(keyboard.waits, 0);
}

TEST_F(PhasesTest, MissingListingLeavesAnEmptyIndex) {
  files.files["C:\\CLWARDEN.IDX"] = "OLD\r\n";
  interpreter_writes_listing = false;
  index_rebuild(upkeep, policy, TempFolder{kTemp});
  EXPECT_EQ(files.files.at("C:\\CLWARDEN.IDX"), "");
  EXPECT_FALSE(files.any_open());
  EXPECT_EQ(keyboard.waits, 0);
}

TEST_F(PhasesTest, ReadOnlyIndexKeepsItsOldContents) {
  files.files["C:\\CLWARDEN.IDX"] = "OLD\r\n";
  listing = "NEW      TXT            1 12-30-26  4:15a\r\n";
  files.fail("delete", "CLWARDEN.IDX", err::kPathFileAccess);
  files.fail("open", "CLWARDEN.IDX #4", err::kPathFileAccess);
  index_rebuild(upkeep, policy, TempFolder{kTemp});
  EXPECT_EQ(files.files.at("C:\\CLWARDEN.IDX"), "OLD\r\n");
  EXPECT_EQ(files.files.count("C:\\CLWARDEN.$$$"), 0u);
  EXPECT_EQ(keyboard.waits, 0);
}

TEST_F(PhasesTest, FullDiskWhileTheIndexIsWrittenIsFatal) {
  listing = "A        TXT            1 12-30-26  4:15a\r\n";
  files.fail("close", "#4", err::kDiskFull);
  EXPECT_THROW(index_rebuild(upkeep, policy, TempFolder{kTemp}), RunEnded);
  EXPECT_EQ(policy.held_error(), err::kDiskFull);
  EXPECT_EQ(files.files.count("C:\\CLWARDEN.$$$"), 1u);  // the run stopped before step 18
  EXPECT_FALSE(files.any_open());
}

}  // namespace
}  // namespace cw
