// A drive C: that a run cannot write its listing and index on: the check predicts it and
// exits 1 without writing anything, and a run says it in its log in the same words. A
// full tmpfs and a read-only bind mount need root (mount(2)); a folder this user may not
// write to needs a user other than root. Each case that cannot be set up is skipped and
// says why.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "check_fixture.h"
#include "tmux_pane.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

const std::string kCheck = CLEARWARDEN_CHECK_PROGRAM;

class DriveCRoom : public test::CheckTest {
 protected:
  void TearDown() override {
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    if (!unwritable_.empty()) chmod(unwritable_.c_str(), 0755);
    test::CheckTest::TearDown();
  }
  // Drive C: on a tmpfs of `kilobytes`, with the settings file and the interpreter link.
  std::string small_drive(int kilobytes) {
    const fs::path drive = root().parent_path() / "small_c";
    fs::create_directories(drive);
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    if (mount("tmpfs", drive.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
    mounted_ = drive;
    std::ofstream(drive / "CLWARDEN.DIR", std::ios::binary) << "T:\\\r\n";
    setenv("CLEARWARDEN_DRIVE_C", drive.c_str(), 1);
    return "";
  }
  // Drive C: as a read-only bind mount of the test's drive.
  std::string read_only_drive() {
    const fs::path drive = root().parent_path() / "ro_c";
    fs::create_directories(drive);
    if (mount(root().c_str(), drive.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string("a bind mount cannot be made: ") + std::strerror(errno);
    mounted_ = drive;
    if (mount(nullptr, drive.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      return std::string("the bind mount cannot be made read-only: ") + std::strerror(errno);
    setenv("CLEARWARDEN_DRIVE_C", drive.c_str(), 1);
    return "";
  }
  // Drive C: on a tmpfs too small for the listing and the index, remounted read-only, as a
  // file system that the kernel made read-only after an error stands.
  std::string small_read_only_drive() {
    if (std::string why = small_drive(16); !why.empty()) return why;
    if (mount(nullptr, mounted_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=16k") != 0)
      return std::string("the tmpfs cannot be made read-only: ") + std::strerror(errno);
    return "";
  }
  std::string unwritable_drive() {
    if (geteuid() == 0) return "root may write to any folder";
    unwritable_ = root();
    chmod(root().c_str(), 0555);
    return "";
  }

  fs::path mounted_;
  fs::path unwritable_;
};

TEST_F(DriveCRoom, TheCheckPredictsItAndTheRunSaysItInTheSameWords) {
  struct Case {
    const char* name;
    std::function<std::string()> set_up;
    const char* words;
    const char* summary;
    // What the run must not say too: a drive that takes no file at all is not also told
    // to be full when the listing begins.
    const char* not_said = nullptr;
  } cases[] = {
      {"full", [this] { return small_drive(16); },
       ") is full: ", "cleaning stopped: drive C: is full"},
      {"read-only", [this] { return read_only_drive(); },
       ") is read-only: ", "cleaning stopped: drive C: is read-only"},
      {"read-only and full", [this] { return small_read_only_drive(); },
       ") is read-only: ", "cleaning stopped: drive C: is read-only", ") is full: "},
      {"not writable", [this] { return unwritable_drive(); }, ") is not writable by this user (",
       "cleaning stopped: drive C: is not writable by this user"},
  };
  int ran = 0;
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The temp folder as it stands: 300 entries with long names, whose listing and index
    // take more than the 16 KiB of the small drive.
    for (int i = 0; i < 300; ++i)
      std::ofstream(temp() / ("an entry with a long name " + std::to_string(i) + ".txt"));
    const std::string why = c.set_up();
    if (!why.empty()) {
      skipped += std::string(c.name) + ": " + why + "; ";
      continue;
    }
    ++ran;
    const std::string drive = std::getenv("CLEARWARDEN_DRIVE_C");
    const auto before = test::exact_snapshot(drive);
    const test::ProgramResult checked = test::run_program(kCheck, {"--quiet"});
    EXPECT_EQ(checked.exit_status, 1) << checked.output;
    const std::string said = "drive C: (" + drive + c.words;
    EXPECT_NE(checked.output.find(said), std::string::npos) << checked.output;
    EXPECT_EQ(test::exact_snapshot(drive), before) << "the check wrote on drive C:";

    const test::ProgramResult run = test::run_program(test::program_path(), {});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_NE(run.output.find("clearwarden: " + said), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.summary), std::string::npos) << run.output;
    if (c.not_said) {
      EXPECT_EQ(run.output.find(c.not_said), std::string::npos) << run.output;
    }
  }
  if (ran == 0) GTEST_SKIP() << skipped;
  if (!skipped.empty()) std::cout << "[ SKIPPED  ] part: " << skipped << "\n";
}

// Before a unit's run (--before-run) a full drive C: fails nothing: the run deletes what
// the index names first, and says then why it cannot record. It is still said, as a
// warning in the journal; for a person (no --before-run) it stays a problem.
TEST_F(DriveCRoom, BeforeAUnitsRunAFullDriveCIsSaidButFailsNothing) {
  for (int i = 0; i < 300; ++i)
    std::ofstream(temp() / ("an entry with a long name " + std::to_string(i) + ".txt"));
  const std::string why = small_drive(16);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string drive = std::getenv("CLEARWARDEN_DRIVE_C");
  const fs::path out = root().parent_path() / "check.out";
  // Standard output a file that JOURNAL_STREAM names, as systemd hands it over.
  auto journal_check = [&](const std::string& arguments) {
    const test::ProgramResult result = test::run_program(
        "/bin/sh", {"-c", ": > '" + out.string() + "'; exec > '" + out.string() +
                              "'; JOURNAL_STREAM=$(stat -c %d:%i '" + out.string() + "') exec '" +
                              kCheck + "' " + arguments});
    std::ifstream in(out, std::ios::binary);
    return std::make_pair(result.exit_status, std::string(std::istreambuf_iterator<char>(in), {}));
  };
  struct Case {
    const char* arguments;
    int status;
    const char* priority;
  } cases[] = {{"--quiet --before-run", 0, "<4>"}, {"--quiet", 1, "<3>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto [status, said] = journal_check(c.arguments);
    EXPECT_EQ(status, c.status) << said;
    EXPECT_EQ(said.rfind(std::string(c.priority) + "clearwarden-check: drive C: files " + drive +
                             ": drive C: (" + drive + ") is full: ",
                         0),
              0u)
        << said;
  }
  // Not the journal: no priorities.
  const test::ProgramResult plain = test::run_program(kCheck, {"--quiet", "--before-run"});
  EXPECT_EQ(plain.exit_status, 0);
  EXPECT_TRUE(plain.output.starts_with("clearwarden-check: drive C: files ")) << plain.output;
  // A problem that keeps every run from cleaning fails the check before the run as well.
  std::ofstream(fs::path(drive) / "CLWARDEN.DIR", std::ios::binary) << "Q:\\\r\n";
  EXPECT_EQ(test::run_program(kCheck, {"--quiet", "--before-run"}).exit_status, 1);
}

// At 80x24 the check's last screen says why the configuration does not work: the problems
// come again after the list of what the next run keeps.
TEST_F(DriveCRoom, TheReasonStaysOnAnEightyByTwentyFourScreen) {
  if (!test::TmuxPane::installed()) GTEST_SKIP() << "tmux is not installed";
  for (int i = 0; i < 300; ++i)
    std::ofstream(temp() / ("an entry with a long name " + std::to_string(i) + ".txt"));
  const std::string why = small_drive(16);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string drive = std::getenv("CLEARWARDEN_DRIVE_C");
  test::TmuxPane tmux(root().parent_path());
  tmux.start(80, 24,
             "env CLEARWARDEN_DRIVE_C=" + test::TmuxPane::quoted(drive) +
                 " CLEARWARDEN_DRIVE_T=" + test::TmuxPane::quoted(temp().string()) + " " +
                 test::TmuxPane::quoted(kCheck) + "; printf 'EXIT-%s' $?; sleep 30");
  ASSERT_TRUE(tmux.wait_for("EXIT-1", 600)) << tmux.screen();
  const std::string screen = tmux.screen();
  tmux.stop();
  std::cout << "80x24 capture:\n" << screen << "\n";
  EXPECT_NE(screen.find("The configuration does not work: 1 problem:"), std::string::npos)
      << screen;
  // After the verdict: the problem's part and its reason, its wrapped lines joined again.
  const std::size_t verdict = screen.find("The configuration does not work");
  ASSERT_NE(verdict, std::string::npos) << screen;
  std::string reason;
  for (char c : screen.substr(verdict))
    if (c != ' ' && c != '\n')
      reason += c;
    else if (!reason.empty() && reason.back() != ' ')
      reason += ' ';
  EXPECT_NE(reason.find(" drive C: files: drive C: (" + drive + ") is full: "), std::string::npos)
      << screen;
}

// With room to spare, the check has nothing to say about drive C:'s files.
TEST_F(DriveCRoom, RoomEnoughIsNoProblem) {
  for (int i = 0; i < 300; ++i)
    std::ofstream(temp() / ("an entry with a long name " + std::to_string(i) + ".txt"));
  const std::string why = small_drive(1024);
  if (!why.empty()) GTEST_SKIP() << why;
  const test::ProgramResult checked = test::run_program(kCheck, {"--quiet"});
  EXPECT_EQ(checked.exit_status, 0) << checked.output;
  const test::ProgramResult run = test::run_program(test::program_path(), {});
  EXPECT_NE(run.output.find("300 entries recorded for the next run; cleaning done"),
            std::string::npos)
      << run.output;
}

// The room that the run's own index takes counts as free, since a run replaces it; the same
// room taken by any other file does not, nor the index's own when a second hard link keeps
// its blocks. On a drive of 64 KiB, 52 KiB of it in one file, 8 KiB are left: less than
// the 12 KiB of blocks that a listing and an index of 10 entries take.
TEST_F(DriveCRoom, TheRoomOfTheRunsOwnIndexCountsAsFree) {
  struct Case {
    const char* holder;
    const char* second_link;  // another name of the same file, or nullptr
    bool full;
  } cases[] = {{"CLWARDEN.IDX", nullptr, false},
               {"OTHER.DAT", nullptr, true},
               {"CLWARDEN.IDX", "KEEP.LNK", true}};
  for (const auto& [holder, second_link, full] : cases) {
    SCOPED_TRACE(std::string(holder) + (second_link ? " with a second link" : ""));
    TearDown();
    SetUp();
    for (int i = 0; i < 10; ++i) std::ofstream(temp() / ("F" + std::to_string(i) + ".TXT"));
    const std::string why = small_drive(64);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string drive = std::getenv("CLEARWARDEN_DRIVE_C");
    std::ofstream(fs::path(drive) / holder, std::ios::binary) << std::string(52 * 1024, 'x');
    if (second_link) fs::create_hard_link(fs::path(drive) / holder, fs::path(drive) / second_link);
    const test::ProgramResult checked = test::run_program(kCheck, {"--quiet"});
    EXPECT_EQ(checked.output.find(") is full: ") != std::string::npos, full) << checked.output;
  }
}

}  // namespace
}  // namespace cw
