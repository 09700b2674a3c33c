// Attacks through symbolic and hard links on the built program: whatever a link points to
// stays as it was, and only the link itself goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "upkeep_safety_fixture.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class LinkAttack : public test::SafetyTest {};

// A subdirectory that run 1 recorded is replaced, before run 2, by a link to somewhere it
// must not reach: the outside folder, a file there, the drive's root, the temp directory's
// parent, the temp directory itself.
TEST_F(LinkAttack, RecordedSubdirectoryReplacedByALink) {
  struct Case {
    const char* name;
    fs::path target;
  };
  const Case cases[] = {
      {"TODIR", outside_dir()}, {"TOFILE", outside_dir() / "keep.txt"},
      {"TOROOT", root()},       {"TOPARENT", ".."},
      {"TOSELF", "."},          {"TOSYSTEM", host("WINDOWS/SYSTEM")},
  };
  for (const Case& c : cases) {
    make_dir(temp(c.name) + "/sub");
    make(temp(c.name) + "/sub/f.txt");
  }
  run();
  for (const Case& c : cases) {
    ASSERT_NE(read_file("CLWARDEN.IDX").find(std::string(c.name) + "\\\r\n"), std::string::npos)
        << c.name;
    fs::remove_all(temp_host(c.name));
    fs::create_symlink(c.target, temp_host(c.name));
  }
  make(temp("LATER.TXT"));
  const auto drive_before = drive_outside_temp();
  // The recorded name ends in "\": the tree command removes only a directory, and the
  // links are newcomers besides. They stay, and are recorded as files.
  run();
  EXPECT_TRUE(exists(temp("LATER.TXT")));
  for (const Case& c : cases) {
    EXPECT_TRUE(fs::is_symlink(temp_host(c.name))) << c.name;
    EXPECT_NE(read_file("CLWARDEN.IDX").find(std::string(c.name) + "\r\n"), std::string::npos)
        << c.name;
  }
  expect_outside_untouched();
  EXPECT_EQ(drive_outside_temp(), drive_before);
  // The run after deletes them as the files they were recorded as: links, never followed.
  run();
  for (const Case& c : cases) EXPECT_FALSE(fs::is_symlink(temp_host(c.name))) << c.name;
  EXPECT_FALSE(exists(temp("LATER.TXT")));
  expect_outside_untouched();
  EXPECT_EQ(drive_outside_temp(), drive_before);
}

// A tree that DELTREE removes holds, at every depth, links to the outside folder, to a
// file there, to the drive's root, to "..", and a dangling one.
TEST_F(LinkAttack, LinksAtEveryDepthOfARemovedTree) {
  constexpr int kDepth = 6;
  std::string level = temp("TREE");
  for (int depth = 0; depth < kDepth; ++depth) {
    make_dir(level);
    make(level + "/file.txt");
    fs::create_symlink(outside_dir(), host(level + "/to_outside"));
    fs::create_symlink(outside_dir() / "nested" / "inner.txt", host(level + "/to_file"));
    fs::create_symlink(root(), host(level + "/to_root"));
    fs::create_symlink("..", host(level + "/to_parent"));
    fs::create_symlink("no such target", host(level + "/dangling"));
    level += "/d" + std::to_string(depth);
  }
  run();
  make(temp("NEWCOMER.TXT"));
  const auto drive_before = drive_outside_temp();
  run();
  EXPECT_FALSE(exists(temp("TREE")));
  EXPECT_TRUE(exists(temp("NEWCOMER.TXT")));
  expect_outside_untouched();
  EXPECT_EQ(drive_outside_temp(), drive_before);
}

// Links in the temp directory itself are entries like any other: recorded, and deleted as
// links by the next run.
TEST_F(LinkAttack, LinksInTheTempDirectoryGoAsLinks) {
  fs::create_symlink(outside_dir(), temp_host("dirlink"));
  fs::create_symlink(outside_dir() / "readonly.txt", temp_host("rolink"));
  fs::create_symlink(outside_dir() / "keep.txt", temp_host("filelink"));
  run();
  run();
  for (const char* name : {"dirlink", "rolink", "filelink"})
    EXPECT_FALSE(exists(temp(name))) << name;
  expect_outside_untouched();
}

// The program's own files, found as links (symbolic or hard) to a file outside the drive
// when a run starts: the file they point to keeps its contents and mode.
TEST_F(LinkAttack, OwnFilesPlantedAsLinksToAFileOutside) {
  struct Case {
    const char* own;
    bool symbolic;
  };
  const Case cases[] = {
      {"CLWARDEN.$$$", true},  {"CLWARDEN.IDX", true},  {"CLWARDEN.DIR", true},
      {"CLWARDEN.$$$", false}, {"CLWARDEN.IDX", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.own) + (c.symbolic ? " as a symbolic link" : " as a hard link"));
    const fs::path victim = outside_dir() / "victim.txt";
    put(victim, "VICTIM.TXT\r\nKEEP.TXT\r\n", 0644);
    const std::string victim_before = test::snapshot(outside_dir())["victim.txt"];
    write_file("CLWARDEN.DIR", "C:\\WINDOWS\\TEMP\r\n");
    make(temp("OLD.TXT"));
    fs::remove(host(c.own));
    if (c.symbolic)
      fs::create_symlink(victim, host(c.own));
    else
      fs::create_hard_link(victim, host(c.own));
    run();
    run();
    EXPECT_EQ(test::snapshot(outside_dir())["victim.txt"], victim_before);
    fs::remove(victim);
    expect_outside_untouched();
    EXPECT_TRUE(exists("BYSTANDR.TXT"));
    fs::remove(host(c.own));
  }
}

// A hard link in the temp directory to a file elsewhere on the drive's file system: the
// link goes, the file keeps its contents and mode. A read-only file's link looks read-only
// and is kept, tried again each run. In a removed tree the link goes either way.
TEST_F(LinkAttack, HardLinksToFilesOutside) {
  fs::create_hard_link(outside_dir() / "keep.txt", temp_host("hard.txt"));
  fs::create_hard_link(outside_dir() / "readonly.txt", temp_host("hardro.txt"));
  make_dir(temp("TREE"));
  fs::create_hard_link(outside_dir() / "nested" / "inner.txt", host(temp("TREE/inner.txt")));
  fs::create_hard_link(outside_dir() / "readonly.txt", host(temp("TREE/ro.txt")));
  run();
  run();
  EXPECT_FALSE(exists(temp("hard.txt")));
  EXPECT_TRUE(exists(temp("hardro.txt")));
  EXPECT_FALSE(exists(temp("TREE")));
  EXPECT_EQ(read_file("CLWARDEN.IDX"), "HARDRO.TXT\r\n");
  fs::remove(temp_host("hardro.txt"));  // the snapshot counts the links of each file
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
