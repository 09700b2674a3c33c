// The program killed in the middle of a run, a command interpreter that cannot start, and
// a disk that fills while the index is written: nothing outside the temp directory is
// lost, and no entry that appeared after the last run that recorded it is deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos_error.h"
#include "drives/drive_map.h"
#include "file_services/host_dos_files.h"
#include "shell_test_helpers.h"
#include "upkeep_safety_fixture.h"

extern char** environ;

namespace cw {
namespace {

namespace fs = std::filesystem;

// COMSPEC for one scope; unset again at its end.
class ComspecSetting {
 public:
  explicit ComspecSetting(const std::string& value) { setenv("COMSPEC", value.c_str(), 1); }
  ~ComspecSetting() { unsetenv("COMSPEC"); }
  ComspecSetting(const ComspecSetting&) = delete;
  ComspecSetting& operator=(const ComspecSetting&) = delete;
};

class InterruptAttack : public test::SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    unsetenv("COMSPEC");
  }

  // What run 1 records: files and trees at the top of the temp directory.
  void make_recorded() {
    for (const char* name : {"A.TXT", "B.TXT", "Long recorded name.doc", "Z.TXT"})
      make(temp(name), "recorded");
    for (const char* dir : {"TREE1", "TREE2"}) {
      make_dir(temp(dir) + "/sub");
      make(temp(dir) + "/sub/f.txt");
      fs::create_symlink(outside_dir(), temp_host(dir) / "sub" / "link");
    }
  }
  // What appears after the run that is killed: names no run has seen.
  static constexpr const char* kNewcomers[] = {"NEW1.TXT", "Newcomer long name.txt", "NEWDIR"};
  void make_newcomers() {
    for (const char* name : kNewcomers) {
      if (std::string(name) == "NEWDIR")
        make_dir(temp("NEWDIR/inside"));
      else
        make(temp(name), "newcomer");
    }
  }

  // A COMSPEC stand-in, C:\KILLER.COM: a script that runs the real interpreter and kills
  // its parent, the program, when the command line begins with `prefix` (before the
  // interpreter runs, or after it has ended).
  std::string install_killer(const std::string& prefix, bool after) {
    const std::string run_it = "\"" + test::built_interpreter_path() + "\" \"$@\"";
    const std::string script =
        "#!/bin/sh\n"
        "case \"$2\" in\n"
        "  '" +
        prefix + "'*)\n" + (after ? "    " + run_it + "\n" : std::string()) +
        "    kill -KILL $PPID\n"
        "    exit 0;;\n"
        "esac\n"
        "exec " +
        run_it + "\n";
    write_file("KILLER.COM", script);
    fs::permissions(host("KILLER.COM"), fs::perms::owner_all);
    return "C:\\KILLER.COM";
  }

  // A run that the stand-in kills: it must not reach its end.
  void killed_run(const std::string& comspec) {
    ComspecSetting setting(comspec);
    const test::ProgramResult result = test::run_program(test::program_path(), {});
    EXPECT_EQ(result.exit_status, 128 + SIGKILL) << result.output;
  }

  // After a killed run: newcomers appear; the next run must keep them, and the one after
  // deletes them with everything run 1 recorded.
  void rerun_and_check() {
    make_newcomers();
    const auto drive_before = drive_outside_temp();
    run();
    for (const char* name : kNewcomers) EXPECT_TRUE(exists(temp(name))) << name << " deleted early";
    EXPECT_EQ(drive_outside_temp(), drive_before);
    expect_outside_untouched();
    run();
    EXPECT_TRUE(fs::is_empty(temp_host()))
        << "left: " << fs::directory_iterator(temp_host())->path();
    EXPECT_EQ(drive_outside_temp(), drive_before);
    expect_outside_untouched();
  }
};

TEST_F(InterruptAttack, KilledAtEachChildCommand) {
  struct Case {
    const char* prefix;
    bool after;
  };
  const Case cases[] = {
      {"DIR ", false},
      {"DIR ", true},
      {"DELTREE /Y C:\\WINDOWS\\TEMP\\TREE1\\", false},
      {"DELTREE /Y C:\\WINDOWS\\TEMP\\TREE1\\", true},
      {"DELTREE /Y C:\\WINDOWS\\TEMP\\TREE2\\", false},
      {"DELTREE /Y C:\\WINDOWS\\TEMP\\TREE2\\", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.after ? "after " : "before ") + c.prefix);
    fs::remove_all(temp_host());
    fs::create_directories(temp_host());
    fs::remove(host("CLWARDEN.IDX"));
    fs::remove(host("CLWARDEN.$$$"));
    make_recorded();
    run();
    ASSERT_NE(read_file("CLWARDEN.IDX").find("TREE2\\\r\n"), std::string::npos);
    killed_run(install_killer(c.prefix, c.after));
    fs::remove(host("KILLER.COM"));
    rerun_and_check();
  }
}

// SIGKILL to the program and its children at points spread over a whole run, as a power
// cut would come: whatever it hit, the same holds.
TEST_F(InterruptAttack, KilledAtAnyMoment) {
  // Orphaned children (an interpreter whose program was killed) come back to this process,
  // which reaps them before the next run starts.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto reset = [&] {
    fs::remove_all(temp_host());
    fs::create_directories(temp_host());
    fs::remove(host("CLWARDEN.IDX"));
    fs::remove(host("CLWARDEN.$$$"));
    make_recorded();
    for (int i = 0; i < 400; ++i) make(temp("bulk " + std::to_string(i) + ".tmp"), "bulk");
    run();
  };
  reset();
  const auto start = std::chrono::steady_clock::now();
  run();
  const auto whole = std::chrono::steady_clock::now() - start;
  constexpr int kPoints = 12;
  for (int point = 0; point < kPoints; ++point) {
    const auto delay = whole * point / kPoints;
    SCOPED_TRACE(
        "killed after " +
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
        " us");
    reset();
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string program = test::program_path();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    std::this_thread::sleep_for(delay);
    kill(-pid, SIGKILL);
    while (waitpid(-pid, nullptr, 0) > 0 || errno == EINTR) {
    }
    rerun_and_check();
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A run stopped between its listing command and the deletion of the listing file leaves
// the listing behind. When the next run's listing command cannot start (COMSPEC names
// nothing: error 5, tolerated), that leftover must not be taken for the temp directory as
// it is now: its names are gone, and what takes them later is new.
TEST_F(InterruptAttack, LeftoverListingAfterAnInterpreterThatCannotStart) {
  make("KEEP.NOW", "x");
  run();  // run 1 records KEEP.NOW
  make(temp("JOB.LCK"), "first job");
  make_dir(temp("WORK"));
  // Run 2 deletes KEEP.NOW, lists JOB.LCK and WORK\, and is killed before it reads them.
  killed_run(install_killer("DIR ", true));
  fs::remove(host("KILLER.COM"));
  ASSERT_TRUE(exists("CLWARDEN.$$$"));
  // Their owner finishes and removes them; run 3 cannot start its interpreter.
  fs::remove(temp_host("JOB.LCK"));
  fs::remove(temp_host("WORK"));
  {
    ComspecSetting broken("C:\\NOWHERE.COM");
    run();
  }
  EXPECT_EQ(read_file("CLWARDEN.IDX").find("JOB.LCK"), std::string::npos)
      << "run 3 recorded what it never saw: " << read_file("CLWARDEN.IDX");
  // The next job creates the same names after run 3: run 4 is the first run to see them.
  make(temp("JOB.LCK"), "second job");
  make_dir(temp("WORK/out"));
  run();
  EXPECT_EQ(read_file(temp("JOB.LCK")), "second job");
  EXPECT_TRUE(exists(temp("WORK/out")));
  run();
  EXPECT_FALSE(exists(temp("JOB.LCK")));
  EXPECT_FALSE(exists(temp("WORK")));
  expect_outside_untouched();
}

// A listing left behind is never read in place of a fresh one, even when it cannot be
// deleted (read-only): a run whose listing command cannot replace it records nothing.
TEST_F(InterruptAttack, ReadOnlyLeftoverListingIsNeverRead) {
  make(temp("GONE.TXT"));
  write_file("CLWARDEN.$$$", test::listing_columns("GONE", "TXT", "") + "\r\n" +
                                 test::listing_columns("LATER", "TXT", "") + "\r\n");
  fs::permissions(host("CLWARDEN.$$$"), fs::perms::owner_read);
  fs::remove(temp_host("GONE.TXT"));
  run();
  EXPECT_EQ(read_file("CLWARDEN.IDX"), "");
  make(temp("LATER.TXT"), "newcomer");
  run();
  EXPECT_EQ(read_file(temp("LATER.TXT")), "newcomer");
  expect_outside_untouched();
}

// Drive C: on a small file system that is full when the index is written: the run ends on
// the fatal screen (write-line or close raising 61), and the next run deletes no more than
// the listing of the run that failed named.
TEST_F(InterruptAttack, DiskFullWhileTheIndexIsWritten) {
  const fs::path disk = root().parent_path() / "small_disk";
  test::TmpfsMount mount(disk);
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN)";
  setenv("CLEARWARDEN_DRIVE_C", disk.c_str(), 1);  // TempDrive restores it
  fs::create_symlink(test::built_interpreter_path(), disk / "COMMAND.COM");
  fs::create_directories(disk / "WINDOWS" / "TEMP");
  test::SafetyTest::put(disk / "CLWARDEN.DIR", "C:\\WINDOWS\\TEMP\r\n", 0644);
  const fs::path tmp = disk / "WINDOWS" / "TEMP";
  // Run 1 finds the temp directory empty: its index takes no room that run 2's deletion of
  // the index could give back.
  run();
  ASSERT_EQ(fs::file_size(disk / "CLWARDEN.IDX"), 0u);
  for (int i = 0; i < 60; ++i)
    test::SafetyTest::put(tmp / ("a rather long listed name " + std::to_string(i) + ".tmp"), "",
                          0644);
  // The listing of run 2: its size decides how much room is left for it alone.
  const std::string probe = test::run_interpreter("DIR C:\\WINDOWS\\TEMP\\");
  const std::uintmax_t page = 4096;
  const std::uintmax_t listing_pages = (probe.size() + page - 1) / page;
  // Fill the disk, then free exactly the pages that the listing needs.
  {
    UniqueFd filler(::open((disk / "FILLER.BIN").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(filler.valid());
    const std::string block(page, 'f');
    while (write(filler.get(), block.data(), block.size()) == static_cast<ssize_t>(page)) {
    }
    const off_t size = lseek(filler.get(), 0, SEEK_END);
    ASSERT_EQ(ftruncate(filler.get(), (size / page - listing_pages) * page), 0);
  }
  const test::ProgramResult full = run(/*fatal_expected=*/true);
  EXPECT_NE(full.output.find("Something has gone terribly awry!\r\nI gotta get outta here!\r\n"),
            std::string::npos)
      << full.output;
  std::string partial;
  {
    std::ifstream in(disk / "CLWARDEN.IDX", std::ios::binary);
    partial.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The error number of that screen: the same write on the same full disk raises 61.
  {
    DriveMap drives = DriveMap::from_environment();
    HostDosFiles files(drives);
    files.open("C:\\PROBE.TXT", 4, OpenMode::kWriteLines);
    int number = 0;
    try {
      for (int i = 0; i < 100; ++i) files.write_line(4, "a line that fills the 512-byte buffer");
      files.close(4);
    } catch (const DosError& failure) {
      number = failure.number();
    }
    EXPECT_EQ(number, err::kDiskFull);
    files.close(4);
    fs::remove(disk / "PROBE.TXT");
  }
  fs::remove(disk / "FILLER.BIN");
  test::SafetyTest::put(tmp / "NEWCOMER.TXT", "newcomer", 0644);
  run();
  // Only what the partial index names may have gone: with nothing written, nothing.
  std::size_t left = 0;
  for (auto it = fs::directory_iterator(tmp); it != fs::directory_iterator(); ++it) ++left;
  std::size_t named = 0;
  for (std::size_t at = 0; (at = partial.find("\r\n", at)) != std::string::npos; at += 2) ++named;
  EXPECT_EQ(left, 61 - named) << partial;  // 60 listed, and the newcomer
  EXPECT_TRUE(fs::exists(tmp / "NEWCOMER.TXT"));
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
