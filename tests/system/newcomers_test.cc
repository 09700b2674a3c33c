// Newcomers that take a recorded name are never deleted: the birth-time guard at every
// depth, and the same-folder guard, against the real program and interpreter.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dos/dos_name.h"
#include "host/unique_fd.h"
#include "safety/newcomer_rule.h"
#include "upkeep_safety_fixture.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class NewcomerGuard : public test::SafetyTest {
 protected:
  bool recorded(const std::string& line) {
    return read_file("CLWARDEN.IDX").find(line + "\r\n") != std::string::npos;
  }
};

// Each way a newcomer can take the name of an entry that the previous run recorded: the
// same name re-created by its owner, a case twin, a tree where a tree was, a file or a link
// where a directory was, and a long name whose alias collides with a recorded one.
TEST_F(NewcomerGuard, NewcomersThatTakeARecordedNameStay) {
  make(temp("KEEP.TXT"), "old");
  make(temp("Report.txt"), "old");
  make_dir(temp("Build/obj"));
  make(temp("Build/obj/a.o"), "old");
  make_dir(temp("CACHE/x"));
  make_dir(temp("LINKDIR"));
  const std::string first = "scratch file 175376.txt", second = "scratch file 332507.txt";
  ASSERT_EQ(alias_of(first), alias_of(second));
  make(temp(first), "old");
  make(temp("OLD.TXT"), "old");
  run();
  for (const char* line :
       {"KEEP.TXT", "REPORT.TXT", "BUILD\\", "CACHE\\", "LINKDIR\\", "~FOUEC5M.TXT", "OLD.TXT"})
    ASSERT_TRUE(recorded(line)) << line;
  // Between the runs: every recorded entry goes and a newcomer takes its name.
  for (const char* name : {"KEEP.TXT", "Report.txt", "Build", "CACHE", "LINKDIR"})
    fs::remove_all(temp_host(name));
  fs::remove(temp_host(first));
  make(temp("KEEP.TXT"), "new");
  make(temp("report.txt"), "new");
  make_dir(temp("build/src"));
  make(temp("build/src/main.c"), "new");
  make(temp("CACHE"), "new");  // a file where a directory was
  fs::create_symlink(outside_dir(), temp_host("LINKDIR"));
  make(temp(second), "new");
  const auto drive_before = drive_outside_temp();
  run();
  for (const char* name :
       {"KEEP.TXT", "report.txt", "build/src/main.c", "CACHE", "scratch file 332507.txt"}) {
    EXPECT_TRUE(exists(temp(name))) << name;
    if (!fs::is_directory(temp_host(name))) {
      EXPECT_EQ(read_file(temp(name)), "new") << name;
    }
  }
  EXPECT_TRUE(fs::is_symlink(temp_host("LINKDIR")));
  EXPECT_FALSE(exists(temp("OLD.TXT")));  // an entry that stayed goes as usual
  // The run after deletes them all: they were there before its listing began.
  run();
  for (const char* name : {"KEEP.TXT", "report.txt", "build", "CACHE", "LINKDIR", second.c_str()})
    EXPECT_FALSE(exists(temp(name)) || fs::is_symlink(temp_host(name))) << name;
  expect_outside_untouched();
  EXPECT_EQ(drive_outside_temp(), drive_before);
}

// A build still writing into a recorded tree: the rest of the tree goes, the newcomer and
// the folders above it stay, and the run after removes them.
TEST_F(NewcomerGuard, NewcomerDeepInsideARecordedTreeKeepsItsFolders) {
  make_dir(temp("TREE/a/b/c"));
  make(temp("TREE/old.txt"), "old");
  make(temp("TREE/a/b/c/old.txt"), "old");
  make_dir(temp("TREE/other/deep"));
  make(temp("TREE/other/deep/old.txt"), "old");
  run();
  ASSERT_TRUE(recorded("TREE\\"));
  make(temp("TREE/a/b/c/new.txt"), "new");
  run();
  EXPECT_TRUE(exists(temp("TREE/a/b/c/new.txt")));
  EXPECT_FALSE(exists(temp("TREE/a/b/c/old.txt")));
  EXPECT_FALSE(exists(temp("TREE/old.txt")));
  EXPECT_FALSE(exists(temp("TREE/other")));
  EXPECT_TRUE(recorded("TREE\\"));  // recorded again: the next run finishes the job
  run();
  EXPECT_FALSE(exists(temp("TREE")));
  expect_outside_untouched();
}

// An entry born while the listing runs, in the very clock tick in which it began, is
// listed and recorded, but counts as a newcomer: the next run keeps it.
TEST_F(NewcomerGuard, EntriesBornAsTheListingBeginsAreKept) {
  // A COMSPEC stand-in that makes entries in the temp folder just before it lists it.
  const std::string script =
      "#!/bin/sh\n"
      "case \"$2\" in\n"
      "  DIR*) : > '" +
      temp_host("TICK.TXT").string() +
      "'\n"
      "        mkdir -p '" +
      temp_host("TICKDIR/in").string() +
      "';;\n"
      "esac\n"
      "exec \"" +
      test::built_interpreter_path() + "\" \"$@\"\n";
  write_file("MAKER.COM", script);
  fs::permissions(host("MAKER.COM"), fs::perms::owner_all);
  setenv("COMSPEC", "C:\\MAKER.COM", 1);
  run();
  unsetenv("COMSPEC");
  ASSERT_TRUE(recorded("TICK.TXT"));
  ASSERT_TRUE(recorded("TICKDIR\\"));
  run();
  EXPECT_TRUE(exists(temp("TICK.TXT")));
  EXPECT_TRUE(exists(temp("TICKDIR/in")));
  run();
  EXPECT_FALSE(exists(temp("TICK.TXT")));
  EXPECT_FALSE(exists(temp("TICKDIR")));
}

// The settings line, or the mapping of its drive, changed: the index names entries of the
// folder it was recorded for. The next run deletes nothing and records the new folder; the
// run after goes on as usual.
TEST_F(NewcomerGuard, AnotherFolderThanTheOneRecordedIsNotPurged) {
  const fs::path first = map_drive('T');
  make(temp("unused.txt"), "x");
  for (const char* name : {"SAME.TXT", "ONLYOLD.TXT"}) put(first / name, "old folder", 0644);
  write_file("CLWARDEN.DIR", "T:\\\r\n");
  run();
  ASSERT_TRUE(recorded("SAME.TXT"));
  // The same letter, mapped elsewhere: a folder that has an entry of a recorded name.
  const fs::path second = root().parent_path() / "second";
  fs::create_directories(second);
  put(second / "SAME.TXT", "new folder", 0644);
  setenv("CLEARWARDEN_DRIVE_T", second.c_str(), 1);
  const test::ProgramResult changed = run();
  EXPECT_NE(changed.output.find("is not the folder that the index was recorded for"),
            std::string::npos)
      << changed.output;
  EXPECT_TRUE(fs::exists(second / "SAME.TXT"));
  EXPECT_TRUE(recorded("SAME.TXT"));  // recorded again, now for the new folder
  run();
  EXPECT_FALSE(fs::exists(second / "SAME.TXT"));
  EXPECT_TRUE(fs::exists(first / "SAME.TXT"));  // the old folder is no longer touched
  unsetenv("CLEARWARDEN_DRIVE_T");
}

// A run stopped before its rebuild (here: never run) or a drive C: that cannot be written
// leaves the old index and its record: the next run still keeps every newcomer.
TEST_F(NewcomerGuard, AnIndexLeftBehindStillKeepsNewcomers) {
  make(temp("NAME.TXT"), "old");
  make(temp("OTHER.TXT"), "old");
  run();
  fs::remove(temp_host("NAME.TXT"));
  make(temp("NAME.TXT"), "new");
  // The index cannot be replaced: read-only (the owner write bit), so it stays as it is.
  chmod(host("CLWARDEN.IDX").c_str(), 0444);
  run();
  EXPECT_EQ(read_file(temp("NAME.TXT")), "new");
  EXPECT_FALSE(exists(temp("OTHER.TXT")));
  run();  // the same index again, and the same record: still kept
  EXPECT_EQ(read_file(temp("NAME.TXT")), "new");
  chmod(host("CLWARDEN.IDX").c_str(), 0644);
}

// Two long names whose first aliases collide are listed under their second aliases and
// deleted by the next run.
TEST_F(NewcomerGuard, CollidingAliasesAreListedAndDeletedUnderTheirSecondAliases) {
  const std::string first = "scratch file 175376.txt", second = "scratch file 332507.txt";
  make(temp(first), "1");
  make(temp(second), "2");
  run();
  EXPECT_TRUE(recorded(second_alias_of(first)));
  EXPECT_TRUE(recorded(second_alias_of(second)));
  EXPECT_FALSE(recorded(alias_of(first)));
  run();
  EXPECT_FALSE(exists(temp(first)));
  EXPECT_FALSE(exists(temp(second)));
}

// A clock set back since the previous listing, across a restart (another boot: no step can
// be measured): an entry born since may bear a time before the listing's moment, so times
// tell nothing. The run deletes nothing and records the folder anew under the clock as it
// reads now; the run after goes on as usual.
TEST_F(NewcomerGuard, AClockSetBackAcrossARestartDeletesNothing) {
  make(temp("NAME.TXT"), "old");
  make(temp("OTHER.TXT"), "old");
  run();
  ASSERT_TRUE(recorded("NAME.TXT"));
  // As a clock an hour ahead would have written it, before the machine restarted.
  ASSERT_TRUE(move_listing_moment(3600, Boot::kAnother));
  fs::remove(temp_host("NAME.TXT"));
  make(temp("NAME.TXT"), "new");
  const test::ProgramResult set_back = run();
  EXPECT_NE(set_back.output.find("the clock was set back since"), std::string::npos)
      << set_back.output;
  EXPECT_EQ(read_file(temp("NAME.TXT")), "new");
  EXPECT_TRUE(exists(temp("OTHER.TXT")));
  EXPECT_TRUE(recorded("NAME.TXT"));
  UniqueFd root_fd(::open(root().c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_FALSE(is_ahead_of_clock(read_listing_record(root_fd.get()).record.listing_began));
  run();
  EXPECT_FALSE(exists(temp("NAME.TXT")));
  EXPECT_FALSE(exists(temp("OTHER.TXT")));
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
