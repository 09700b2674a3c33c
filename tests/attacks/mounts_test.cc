// A scratch folder that is a file system of its own: the default temp folder, and a folder
// below a mapped drive's root, each a tmpfs mount point. Both are cleaned in two runs, as
// any folder is, while a tmpfs mounted inside them is still never entered. And a temp
// folder that is not there is said to be missing, while one that is there but no folder is
// said to be what it is.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "shell_test_helpers.h"
#include "upkeep_safety_fixture.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

const std::string kCheck = CLEARWARDEN_CHECK_PROGRAM;

class ScratchMount : public test::SafetyTest {
 protected:
  void TearDown() override {
    inner_.reset();
    outer_.reset();
    SafetyTest::TearDown();
  }
  // Mounts a tmpfs on `folder` (the temp folder), one on INNERMNT inside it, and fills both.
  bool mount_scratch(const fs::path& folder) {
    outer_ = std::make_unique<test::TmpfsMount>(folder);
    if (!outer_->mounted()) return false;
    std::ofstream(folder / "OLD.TXT") << "old";
    fs::create_directories(folder / "TREE" / "DEEP");
    std::ofstream(folder / "TREE" / "DEEP" / "INNER.TXT") << "inner";
    inner_ = std::make_unique<test::TmpfsMount>(folder / "INNERMNT");
    if (!inner_->mounted()) return false;
    std::ofstream(folder / "INNERMNT" / "KEEP.TXT") << "kept";
    return true;
  }

  std::unique_ptr<test::TmpfsMount> outer_;
  std::unique_ptr<test::TmpfsMount> inner_;
};

TEST_F(ScratchMount, AFolderThatIsAMountPointIsCleanedInTwoRuns) {
  struct Case {
    const char* what;
    std::function<fs::path()> set_up;  // the temp folder's host path
  } cases[] = {
      {"the default temp folder", [this] { return temp_host(); }},
      {"a folder below a mapped drive's root",
       [this] {
         write_file("CLWARDEN.DIR", "S:\\SCRATCH\r\n");
         return map_drive('S') / "SCRATCH";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const fs::path folder = c.set_up();
    if (!mount_scratch(folder)) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const test::ProgramResult recorded = run();
    // In the order the tmpfs lists them; the mount inside is no entry a run records.
    const std::string index = read_file("CLWARDEN.IDX");
    EXPECT_TRUE(index == "OLD.TXT\r\nTREE\\\r\n" || index == "TREE\\\r\nOLD.TXT\r\n")
        << index << recorded.output;
    // Lines edited in by hand that would reach into the mount inside.
    write_file("CLWARDEN.IDX", index + "INNERMNT\\KEEP.TXT\r\nINNERMNT\\\r\n");
    const test::ProgramResult checked = test::run_program(kCheck, {"--quiet"});
    EXPECT_EQ(checked.exit_status, 0) << checked.output;
    const test::ProgramResult cleaned = run();
    EXPECT_EQ(cleaned.output.find("does not exist"), std::string::npos) << cleaned.output;
    EXPECT_FALSE(fs::exists(folder / "OLD.TXT")) << cleaned.output;
    EXPECT_FALSE(fs::exists(folder / "TREE")) << cleaned.output;
    EXPECT_EQ(test::entries_below(folder / "INNERMNT"), std::vector<std::string>{"KEEP.TXT"});
    EXPECT_EQ(read_file("CLWARDEN.IDX"), "") << cleaned.output;
    expect_outside_untouched();
  }
}

TEST_F(ScratchMount, OnlyAFolderThatIsNotThereIsSaidToBeMissing) {
  struct Case {
    const char* line;
    std::function<void(const fs::path& drive)> set_up;
    const char* run_says;
    const char* check_says;
  } cases[] = {
      {"S:\\GONE", [](const fs::path&) {}, "the temp folder S:\\GONE\\ does not exist",
       "the folder does not exist"},
      {"S:\\FILE", [](const fs::path& drive) { std::ofstream(drive / "FILE") << "file"; },
       "/FILE is a file, not a folder", "/FILE is a file, not a folder"},
      {"S:\\LINK",
       [](const fs::path& drive) {
         fs::create_directories(drive / "REAL");
         fs::create_symlink("REAL", drive / "LINK");
       },
       "/LINK is a symbolic link, which is never followed",
       "/LINK is a symbolic link, which is never followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    write_file("CLWARDEN.DIR", std::string(c.line) + "\r\n");
    const fs::path drive = map_drive('S');
    c.set_up(drive);
    const test::ProgramResult outcome = run();
    EXPECT_NE(outcome.output.find(c.run_says), std::string::npos) << outcome.output;
    const bool missing = std::string(c.line) == "S:\\GONE";
    EXPECT_EQ(outcome.output.find("does not exist") != std::string::npos, missing)
        << outcome.output;
    const test::ProgramResult checked = test::run_program(kCheck, {"--quiet"});
    EXPECT_NE(checked.exit_status, 0) << checked.output;
    EXPECT_NE(checked.output.find(c.check_says), std::string::npos) << checked.output;
    EXPECT_EQ(checked.output.find("does not exist") != std::string::npos, missing)
        << checked.output;
  }
}

}  // namespace
}  // namespace cw
