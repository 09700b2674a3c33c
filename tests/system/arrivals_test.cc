// What arrived after the listing stays, whatever its birth time says: old files and folders
// moved in (a rename keeps every time but the status-change time), folders made anew under
// a recorded name, and entries born while the clock was set back. Against the real program
// and interpreter.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/unique_fd.h"
#include "safety/newcomer_rule.h"
#include "upkeep_safety_fixture.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class Arrivals : public test::SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    docs_ = std::make_unique<test::ScratchDir>();  // the user's own files, on the same disk
  }
  void TearDown() override {
    docs_.reset();
    SafetyTest::TearDown();
  }

  // An old document and an old project of three chapters in the user's own folder, made
  // before the first run, to be moved into the temp folder after it.
  void make_old_documents() {
    put(docs() / "REPORT.TXT", "report", 0644);
    fs::create_directories(docs() / "PROJECT" / "PARTS");
    for (const char* chapter : {"ONE.TXT", "TWO.TXT", "PARTS/THREE.TXT"})
      put(docs() / "PROJECT" / chapter, chapter, 0644);
  }
  void move_in(const std::string& from, const std::string& to_temp) {
    fs::rename(docs() / from, temp_host(to_temp));
  }
  bool recorded(const std::string& line) {
    return read_file("CLWARDEN.IDX").find(line + "\r\n") != std::string::npos;
  }
  const fs::path& docs() const { return docs_->path(); }
  // The record of the last listing on drive C:, which the test expects to be valid.
  ListingRecord last_record() const {
    const UniqueFd root_fd(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    StoredRecord stored = read_listing_record(root_fd.get());
    EXPECT_EQ(stored.state, RecordState::kValid);
    return std::move(stored.record);
  }
  void write_record(const ListingRecord& record) const {
    const UniqueFd root_fd(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(write_listing_record(root_fd.get(), record));
  }
  // The tree command on C:\WINDOWS\TEMP\<name>\, as the purge runs it, told `rule`.
  test::ProgramResult tree_command(const std::string& name, const NewcomerRule& rule) const {
    setenv(kNewcomerRuleVariable, rule.text().c_str(), 1);
    test::ProgramResult result = test::run_program(
        test::built_interpreter_path(), {"/C", "DELTREE /Y C:\\WINDOWS\\TEMP\\" + name + "\\"});
    unsetenv(kNewcomerRuleVariable);
    return result;
  }

 private:
  std::unique_ptr<test::ScratchDir> docs_;
};

// An old file and an old folder of files, moved into a recorded tree (at its top and deep
// inside it) and into the top of the temp folder after the first run: the second run keeps
// all of them and records them; the third deletes them.
TEST_F(Arrivals, OldEntriesMovedInAfterTheListingStayOneRun) {
  make_dir(temp("SUB/DEEP/DEEPER"));
  make(temp("SUB/OLD.TXT"), "old");
  make(temp("SUB/DEEP/DEEPER/OLD.TXT"), "old");
  make(temp("TOPOLD.TXT"), "old");
  struct Place {
    std::string file, folder;
  } const places[] = {{"SUB/REPORT.TXT", "SUB/PROJECT"},
                      {"SUB/DEEP/DEEPER/REPORT.TXT", "SUB/DEEP/DEEPER/PROJECT"},
                      {"REPORT.TXT", "PROJECT"}};
  for (int i = 0; i < 3; ++i) {
    put(docs() / ("REPORT" + std::to_string(i)), "report", 0644);
    fs::create_directories(docs() / ("PROJECT" + std::to_string(i)) / "PARTS");
    put(docs() / ("PROJECT" + std::to_string(i)) / "PARTS" / "ONE.TXT", "one", 0644);
  }
  run();
  ASSERT_TRUE(recorded("SUB\\"));
  for (int i = 0; i < 3; ++i) {
    move_in("REPORT" + std::to_string(i), places[i].file);
    move_in("PROJECT" + std::to_string(i), places[i].folder);
  }
  run();
  for (const Place& place : places) {
    EXPECT_TRUE(exists(temp(place.file))) << place.file;
    EXPECT_TRUE(exists(temp(place.folder + "/PARTS/ONE.TXT"))) << place.folder;
  }
  EXPECT_FALSE(exists(temp("SUB/OLD.TXT")));  // what the listing saw still goes
  EXPECT_FALSE(exists(temp("SUB/DEEP/DEEPER/OLD.TXT")));
  EXPECT_FALSE(exists(temp("TOPOLD.TXT")));
  EXPECT_TRUE(recorded("SUB\\"));
  EXPECT_TRUE(recorded("REPORT.TXT"));
  EXPECT_TRUE(recorded("PROJECT\\"));
  run();
  EXPECT_EQ(test::entries_below(temp_host()), std::vector<std::string>{});
  expect_outside_untouched();
}

// An old folder moved in under the name of a recorded folder that went: kept whole, with
// its three chapters, although every time inside it is older than the listing.
TEST_F(Arrivals, AnOldFolderMovedInUnderARecordedNameStaysWhole) {
  make_old_documents();
  make_dir(temp("PROJECT/OLD"));
  make(temp("PROJECT/OLD/A.TXT"), "recorded");
  run();
  ASSERT_TRUE(recorded("PROJECT\\"));
  fs::remove_all(temp_host("PROJECT"));
  move_in("PROJECT", "PROJECT");
  const test::ProgramResult second = run();
  for (const char* chapter : {"ONE.TXT", "TWO.TXT", "PARTS/THREE.TXT"})
    EXPECT_EQ(read_file(temp(std::string("PROJECT/") + chapter)), chapter) << chapter;
  EXPECT_NE(second.output.find("did not hold (moved in or made since)"), std::string::npos)
      << second.output;
  run();
  EXPECT_FALSE(exists(temp("PROJECT")));
}

// An old file moved in under the name of a recorded file: it was moved in after the
// listing, which its status-change time shows, so it stays.
TEST_F(Arrivals, AnOldFileMovedInUnderARecordedNameStays) {
  make(temp("MOVED.TXT"), "recorded");
  put(docs() / "MOVED.TXT", "moved in", 0644);
  run();
  fs::remove(temp_host("MOVED.TXT"));
  move_in("MOVED.TXT", "MOVED.TXT");
  run();
  EXPECT_EQ(read_file(temp("MOVED.TXT")), "moved in");
  run();
  EXPECT_FALSE(exists(temp("MOVED.TXT")));
}

// A recorded tree that nobody touched goes whole in the next run; one that got a newcomer
// and lost a file loses its old entries and keeps the newcomer with the folders above it.
TEST_F(Arrivals, RecordedTreesGoWholeOrKeepOnlyWhatArrived) {
  for (const char* tree : {"CALM", "BUSY"}) {
    make_dir(temp(std::string(tree) + "/A/B"));
    make(temp(std::string(tree) + "/A/B/OLD.TXT"), "old");
    make(temp(std::string(tree) + "/A/GONE.TXT"), "old");
    make(temp(std::string(tree) + "/TOP.TXT"), "old");
  }
  run();
  fs::remove(temp_host("BUSY/A/GONE.TXT"));
  make(temp("BUSY/A/B/NEW.TXT"), "new");
  run();
  EXPECT_FALSE(exists(temp("CALM")));
  EXPECT_EQ(test::entries_below(temp_host("BUSY")),
            (std::vector<std::string>{"A", "A/B", "A/B/NEW.TXT"}));
  run();
  EXPECT_FALSE(exists(temp("BUSY")));
}

// A recorded folder replaced by a new, empty folder of the same name stays: through the
// directory removal alone (here an interpreter whose tree command does nothing), and
// through the tree command alone (run as a purge runs it, with the rule the run hands it).
TEST_F(Arrivals, AFolderMadeAnewUnderARecordedNameStays) {
  make_dir(temp("SUB"));
  make(temp("SUB/OLD.TXT"), "old");
  run();
  fs::remove_all(temp_host("SUB"));
  make_dir(temp("SUB"));
  // The directory removal alone.
  write_file("NOTREE.COM", "#!/bin/sh\ncase \"$2\" in DELTREE*) exit 0;; esac\nexec \"" +
                               test::built_interpreter_path() + "\" \"$@\"\n");
  fs::permissions(host("NOTREE.COM"), fs::perms::owner_all);
  setenv("COMSPEC", "C:\\NOTREE.COM", 1);
  const test::ProgramResult removal = run();
  unsetenv("COMSPEC");
  EXPECT_TRUE(fs::is_directory(temp_host("SUB"))) << removal.output;
  // The tree command alone, told the rule of the record as the purge tells it.
  fs::remove_all(temp_host("SUB"));
  make_dir(temp("SUB/X"));
  const test::ProgramResult tree = tree_command("SUB", newcomer_rule_of(last_record(), false));
  EXPECT_TRUE(fs::is_directory(temp_host("SUB/X"))) << tree.output;
  EXPECT_NE(tree.output.find("Some entries could not be removed"), std::string::npos)
      << tree.output;
}

// The tree command reads the directories that the record knows through drive C:: a record
// that is not the one the rule names (written since) makes it keep every directory.
TEST_F(Arrivals, TheTreeCommandKeepsEveryDirectoryWhenTheRecordIsNotTheOneItWasToldOf) {
  make_dir(temp("SUB/IN"));
  make(temp("SUB/IN/OLD.TXT"), "old");
  run();
  NewcomerRule rule = newcomer_rule_of(last_record(), false);
  rule.recorded_moment->tv_nsec ^= 1;
  const test::ProgramResult tree = tree_command("SUB", rule);
  EXPECT_TRUE(exists(temp("SUB/IN/OLD.TXT"))) << tree.output;
}

// An old folder moved in while the listing runs is listed and recorded, but the census
// after the listing sees that it moved since the moment (its status-change time) and leaves
// it out: the next run keeps it whole.
TEST_F(Arrivals, AFolderMovedInWhileTheListingRunsStaysOneRun) {
  make_old_documents();
  run();
  // An interpreter that moves the project in just before it lists the folder.
  write_file("MOVER.COM", "#!/bin/sh\ncase \"$2\" in DIR*) mv '" + (docs() / "PROJECT").string() +
                              "' '" + temp_host("PROJECT").string() + "';; esac\nexec \"" +
                              test::built_interpreter_path() + "\" \"$@\"\n");
  fs::permissions(host("MOVER.COM"), fs::perms::owner_all);
  setenv("COMSPEC", "C:\\MOVER.COM", 1);
  run();
  unsetenv("COMSPEC");
  ASSERT_TRUE(recorded("PROJECT\\"));
  run();
  EXPECT_TRUE(exists(temp("PROJECT/PARTS/THREE.TXT")));
  run();
  EXPECT_FALSE(exists(temp("PROJECT")));
}

// A record of the earlier format names no folders: the first run after the upgrade keeps
// every folder whole and deletes the files, and says why; the run after deletes the rest.
TEST_F(Arrivals, AfterTheUpgradeEveryFolderStaysOneRun) {
  make_dir(temp("SUB/IN"));
  make(temp("SUB/IN/OLD.TXT"), "old");
  make(temp("OLD.TXT"), "old");
  run();
  const ListingRecord record = last_record();
  ASSERT_TRUE(record.folder);
  write_file(".clwarden-listing", "clearwarden listing record 1\nbegan " +
                                      record_moment_text(record.listing_began) + "\nfolder " +
                                      std::to_string(record.folder->device) + " " +
                                      std::to_string(record.folder->inode) + "\n");
  const test::ProgramResult upgraded = run();
  EXPECT_NE(upgraded.output.find("names no directories (an earlier version wrote it)"),
            std::string::npos)
      << upgraded.output;
  EXPECT_TRUE(exists(temp("SUB/IN/OLD.TXT")));
  EXPECT_FALSE(exists(temp("OLD.TXT")));
  run();
  EXPECT_FALSE(exists(temp("SUB")));
}

// The clock runs ahead when the first run lists (a hardware clock ahead at boot) and a time
// service sets it right afterwards: entries made after the listing bear times before its
// moment. Within one boot the step shows against the boot-time clock, and they stay; what
// the listing saw goes.
TEST_F(Arrivals, EntriesBornWhileTheClockWasSetBackStay) {
  make_dir(temp("SUB"));
  make(temp("SUB/OLD.TXT"), "old");
  make(temp("OLD.TXT"), "old");
  run();
  make(temp("SUB/NEWWORK.TXT"), "new");
  make_dir(temp("SUB/NEWDIR"));
  make(temp("SUB/NEWDIR/DRAFT.TXT"), "new");
  make(temp("NEWTOP.TXT"), "new");
  test::wait_for_next_clock_tick();
  // As a clock that read now at the listing and was set back since would have written it:
  // the moment lies after the newcomers' times, and the boot-time clock says otherwise.
  ListingRecord record = last_record();
  if (!record.boot) GTEST_SKIP() << "the kernel gives no boot identity here";
  clock_gettime(CLOCK_REALTIME_COARSE, &record.listing_began);
  write_record(record);
  const test::ProgramResult second = run();
  EXPECT_NE(second.output.find("the clock was set back by up to"), std::string::npos)
      << second.output;
  for (const char* name : {"SUB/NEWWORK.TXT", "SUB/NEWDIR/DRAFT.TXT", "NEWTOP.TXT"})
    EXPECT_TRUE(exists(temp(name))) << name << "\n" << second.output;
  EXPECT_FALSE(exists(temp("SUB/OLD.TXT")));
  EXPECT_FALSE(exists(temp("OLD.TXT")));
  run();
  EXPECT_EQ(test::entries_below(temp_host()), std::vector<std::string>{});
}

}  // namespace
}  // namespace cw
