// The default drive C: where it lies, when there is none, and its COMMAND.COM link.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "drives/drive_map.h"
#include "safety/listing_record.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

// An absolute data home wins; otherwise the folder is derived from the home folder. Unset, empty
// and relative data homes all count as not given, so "relative/data" with "/home/u" gives the path
// under /home/u/.local/share. With no usable value in either place there is no directory at all.
TEST(DefaultDriveC, LiesUnderTheDataHomeOrTheHomeFolder) {
  struct Case {
    const char* data_home;
    const char* home;
    std::optional<std::string> directory;
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/clearwarden/drive_c"},
      {nullptr, "/home/u", "/home/u/.local/share/clearwarden/drive_c"},
      {"", "/home/u", "/home/u/.local/share/clearwarden/drive_c"},
      {"relative/data", "/home/u", "/home/u/.local/share/clearwarden/drive_c"},
      {"/data", nullptr, "/data/clearwarden/drive_c"},
      {"/data", "", "/data/clearwarden/drive_c"},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
      {nullptr, "", std::nullopt},
      {"relative/data", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_drive_c_directory(c.data_home, c.home), c.directory)
        << (c.data_home ? c.data_home : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

// Sets or unsets one variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied before the variable changes, because a later setenv or unsetenv may
    // invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) saved_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // An empty old value is set again as empty, not unset, since the optional tells the two apart.
  // Nested objects for one variable undo each other correctly because they are destroyed in
  // reverse order.
  ~ScopedVariable() { saved_ ? setenv(name_, saved_->c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(DefaultDriveC, WithoutAHomeFolderDriveCIsUnmappedAndSaysWhy) {
  ScopedVariable drive("CLEARWARDEN_DRIVE_C", nullptr);
  ScopedVariable data_home("XDG_DATA_HOME", nullptr);
  ScopedVariable home("HOME", "");
  const DriveMap drives = DriveMap::from_environment();
  EXPECT_FALSE(drives.is_mapped('C'));
  EXPECT_EQ(test::error_of([&] { drives.host_directory('C'); }), 68);
  EXPECT_NE(drives.default_drive_note().find("drive C: is not mapped"), std::string::npos)
      << drives.default_drive_note();
}

// Gives the target as written in the link, without following it. On a missing entry or one that is
// not a link the result is empty, so a comparison fails instead of an exception ending the test.
std::string link_target(const fs::path& link) {
  std::error_code ec;
  return fs::read_symlink(link, ec).string();
}

// A mapping to a path that is not absolute would name another folder under cron (the home
// folder) than under systemd ("/"): it is left out and said, and for drive C: the default
// drive does not stand in for the one that was meant.
TEST(DriveMapping, APathThatIsNotAbsoluteMapsNothing) {
  // An absolute home makes a default drive C: possible, so an unmapped C: below shows that the
  // default did not step in.
  ScopedVariable home("HOME", "/nonexistent-home");
  ScopedVariable data("XDG_DATA_HOME", nullptr);
  for (const char* value : {"scratch", "./scratch", "../x", "~/scratch"}) {
    SCOPED_TRACE(value);
    ScopedVariable t("CLEARWARDEN_DRIVE_T", value);
    ScopedVariable c("CLEARWARDEN_DRIVE_C", value);
    const DriveMap drives = DriveMap::from_environment_read_only();
    EXPECT_FALSE(drives.is_mapped('T'));
    EXPECT_FALSE(drives.is_mapped('C'));
    // Asserted, not just expected, because the next check reads element 1. The message for T:
    // comes after the one for C:, although T: is set first.
    ASSERT_EQ(drives.ignored_mappings().size(), 2u);
    EXPECT_EQ(drives.ignored_mappings()[1], std::string("CLEARWARDEN_DRIVE_T=") + value +
                                                " is not an absolute path and is ignored: drive "
                                                "T: is not mapped");
    EXPECT_NE(drives.default_drive_note().find("CLEARWARDEN_DRIVE_C"), std::string::npos);
  }
  // The loop's variables are restored by now; the same variable with an absolute path does map the
  // drive.
  ScopedVariable t("CLEARWARDEN_DRIVE_T", "/an/absolute/path");
  EXPECT_TRUE(DriveMap::from_environment_read_only().is_mapped('T'));
}

// Holds two interpreter files outside an empty drive root, so each test sets up only the
// COMMAND.COM entry. The function under test returns a message, which is empty when the link was
// already good.
class InterpreterLink : public ::testing::Test {
 protected:
  void SetUp() override {
    interpreter_ = (scratch_.path() / "command").string();
    std::ofstream(interpreter_) << "interpreter";
    other_ = (scratch_.path() / "other").string();
    std::ofstream(other_) << "another interpreter";
    root_ = scratch_.path() / "drive_c";
    fs::create_directories(root_);
  }
  fs::path link() const { return root_ / "COMMAND.COM"; }
  std::string put_right() { return put_interpreter_link_right(root_.string(), interpreter_); }
  // Nothing but COMMAND.COM is left at the drive's root: no temporary link.
  void expect_only_the_link() const {
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(root_)) {
      EXPECT_EQ(entry.path().filename(), "COMMAND.COM");
      ++entries;
    }
    // The loop alone would pass on an empty root; the count also requires the link to be there.
    EXPECT_EQ(entries, 1);
  }

  test::ScratchDir scratch_;
  std::string interpreter_;
  std::string other_;
  fs::path root_;
};

TEST_F(InterpreterLink, AMissingDanglingOrForeignLinkIsReplaced) {
  struct Case {
    const char* what;
    std::optional<fs::path> target;
  };
  const Case cases[] = {
      {"missing", std::nullopt},
      {"dangling", scratch_.path() / "gone"},
      {"another interpreter", other_},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // The cases share one root, and create_symlink fails on a name that exists, so the link of the
    // previous case goes first.
    fs::remove(link(), ec);
    if (c.target) fs::create_symlink(*c.target, link());
    EXPECT_NE(put_right().find("now links to"), std::string::npos) << c.what;
    EXPECT_EQ(link_target(link()), interpreter_) << c.what;
    expect_only_the_link();
  }
  std::ifstream other(other_);
  // The foreign interpreter keeps its content: the link was replaced, not written through.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), "another interpreter");
}

// COMMAND.COM leads to command-link and that to the interpreter. What counts is where the chain
// ends, so the first target may differ from the interpreter's path.
TEST_F(InterpreterLink, ALinkThatLeadsToTheInterpreterIsKept) {
  const fs::path beside = scratch_.path() / "command-link";
  fs::create_symlink(interpreter_, beside);
  fs::create_symlink(beside, link());
  EXPECT_EQ(put_right(), "");
  EXPECT_EQ(link_target(link()), beside.string());
}

TEST_F(InterpreterLink, NeitherAFileNorALinkIsReplacedWhenTheInterpreterIsMissing) {
  std::ofstream(link()) << "someone's file";
  EXPECT_NE(put_right().find("not a symbolic link"), std::string::npos);
  // symlink_status does not follow links, so this holds only if the entry itself is still a
  // regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link())));
  fs::remove(link());

  fs::create_symlink(other_, link());
  // A link to the other interpreter would be replaced if the interpreter existed; without it the
  // old link stays, as the new one would dangle.
  fs::remove(interpreter_);
  EXPECT_NE(put_right().find("is missing"), std::string::npos);
  EXPECT_EQ(link_target(link()), other_);
  expect_only_the_link();
}

// The real program on a default drive C: under a scratch XDG_DATA_HOME.
class DefaultDriveRun : public test::TempDrive {
 protected:
  void SetUp() override {
    test::TempDrive::SetUp();
    // Done after the base set-up, so that no mapping left by it takes the place of the default
    // drive.
    unsetenv("CLEARWARDEN_DRIVE_C");
    data_home_ = root().parent_path() / "data";
    setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    drive_ = data_home_ / "clearwarden" / "drive_c";
    // The tests compare link targets as text, so the expected path has its own links resolved
    // first.
    interpreter_ = fs::canonical(test::built_interpreter_path()).string();
  }
  void run() {
    const test::ProgramResult result = test::run_program(test::program_path(), {});
    EXPECT_EQ(result.exit_status, 0) << result.output;
  }
  // The run reached the interpreter: its listing recorded the entry in the temp folder.
  void expect_listing_recorded() {
    // Needs an earlier run, because opening the file does not create WINDOWS\TEMP. The index must
    // hold this one name and its CR LF, so the temp folder has to be otherwise empty.
    std::ofstream(drive_ / "WINDOWS" / "TEMP" / "SEEN.TXT") << "x";
    run();
    std::ifstream index(drive_ / "CLWARDEN.IDX", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(index), {}), "SEEN.TXT\r\n");
  }
  fs::path data_home_;
  fs::path drive_;
  std::string interpreter_;
};

TEST_F(DefaultDriveRun, FirstUseCreatesTheDriveWithALinkToTheInterpreter) {
  run();
  EXPECT_TRUE(fs::is_directory(drive_ / "WINDOWS" / "TEMP"));
  EXPECT_EQ(link_target(drive_ / "COMMAND.COM"), interpreter_);
  expect_listing_recorded();
}

TEST_F(DefaultDriveRun, ARunPutsABrokenOrForeignLinkRight) {
  const fs::path other = root().parent_path() / "other-command";
  // An empty script that would succeed if started, so the exit status alone could not tell it from
  // the real interpreter.
  std::ofstream(other) << "#!/bin/sh\n";
  fs::permissions(other, fs::perms::owner_all);
  struct Case {
    const char* what;
    std::optional<fs::path> target;
  };
  const Case cases[] = {
      {"missing", std::nullopt},
      {"dangling", root().parent_path() / "no-such-command"},
      {"another interpreter", other},
  };
  for (const Case& c : cases) {
    run();  // the drive exists from here on
    fs::remove(drive_ / "COMMAND.COM");
    if (c.target) fs::create_symlink(*c.target, drive_ / "COMMAND.COM");
    run();
    EXPECT_EQ(link_target(drive_ / "COMMAND.COM"), interpreter_) << c.what;
  }
  // No temporary link is left behind; the one hidden file is the platform's listing record.
  for (const auto& entry : fs::directory_iterator(drive_)) {
    if (entry.path().filename() == kListingRecordName) continue;
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
  expect_listing_recorded();
}

TEST_F(DefaultDriveRun, ARelativeDataHomeIsIgnored) {
  // HOME is not set here: the test relies on the fixture's environment already naming this folder.
  const fs::path home = root().parent_path() / "home";
  setenv("XDG_DATA_HOME", "relative-data", 1);
  // The run's working folder is the scratch folder, where a relative path would lead.
  const fs::path working = fs::current_path();
  fs::current_path(root().parent_path());
  run();
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  fs::current_path(working);
  EXPECT_FALSE(fs::exists(root().parent_path() / "relative-data"));
  EXPECT_TRUE(fs::is_directory(home / ".local" / "share" / "clearwarden" / "drive_c"));
}

TEST_F(DefaultDriveRun, AMappedDriveCIsNeverChanged) {
  setenv("CLEARWARDEN_DRIVE_C", root().c_str(), 1);
  const fs::path gone = root().parent_path() / "gone";
  // On the default drive this dangling link would be replaced; on a mapped drive it must survive
  // the run, and the default drive must not be created either.
  fs::create_symlink(gone, host("COMMAND.COM"));
  run();
  EXPECT_EQ(link_target(host("COMMAND.COM")), gone.string());
  EXPECT_FALSE(fs::exists(data_home_));
}

}  // namespace
}  // namespace cw
