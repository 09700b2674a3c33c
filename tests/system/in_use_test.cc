// Entries that running processes hold stay: a file open read-only, a file mapped, a folder
// that is a process's working directory, and the trees that hold them, against the real
// program, interpreter and check. Each is kept while held and deleted by the run after the
// process ended.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "entry_holder.h"
#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;
using test::EntryHolder;

class InUse : public test::SafetyTest {
 protected:
  bool recorded(const std::string& line) {
    return read_file("CLWARDEN.IDX").find(line + "\r\n") != std::string::npos;
  }
  // The log line that says `relative` of the temp folder was kept, held as `how` by `pid`.
  std::string kept_line(std::string_view relative, std::string_view how, pid_t pid) const {
    return "kept " + temp_host(relative).string() + ": in use: " + std::string(how) + " process " +
           std::to_string(pid) + " (" + EntryHolder::kName + ")";
  }
};

// Three holds at once, as services hold them: one reading its log, one whose working
// directory lies inside a tree, one holding a file deep in a tree. Run 2 keeps each, with
// the folders above it, says who holds it, and records it again; once the holders ended,
// run 3 deletes them all.
TEST_F(InUse, HeldEntriesStayWhileHeldAndGoTheRunAfter) {
  make(temp("service.log"), "log lines");
  make(temp("OTHER.TXT"), "goes");
  make_dir(temp("CWD/work/inner"));
  make(temp("CWD/work/inner/a.txt"), "in the working directory");
  make(temp("CWD/spare.txt"), "goes");
  make_dir(temp("HTREE/deep"));
  make(temp("HTREE/deep/DATA.BIN"), "held");
  make(temp("HTREE/deep/loose.txt"), "goes");
  make_dir(temp("HTREE/empty"));
  make(temp("MAPPED.BIN"), "mapped");
  run();
  for (const char* line : {"SERVICE.LOG", "OTHER.TXT", "CWD\\", "HTREE\\", "MAPPED.BIN"})
    ASSERT_TRUE(recorded(line)) << line;
  struct stat before {};
  ASSERT_EQ(stat(temp_host("service.log").c_str(), &before), 0);
  pid_t log_pid = 0, cwd_pid = 0, data_pid = 0, map_pid = 0;
  {
    EntryHolder log(temp_host("service.log"), EntryHolder::Way::kOpenReadOnly);
    EntryHolder cwd(temp_host("CWD/work"), EntryHolder::Way::kWorkingDirectory);
    EntryHolder data(temp_host("HTREE/deep/DATA.BIN"), EntryHolder::Way::kOpenReadOnly);
    EntryHolder map(temp_host("MAPPED.BIN"), EntryHolder::Way::kMapped);
    log_pid = log.pid(), cwd_pid = cwd.pid(), data_pid = data.pid(), map_pid = map.pid();
    // Held read-only: nothing about the file changed, so the newcomer rule lets it go.
    struct stat now {};
    ASSERT_EQ(stat(temp_host("service.log").c_str(), &now), 0);
    ASSERT_EQ(now.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    ASSERT_EQ(now.st_ctim.tv_sec, before.st_ctim.tv_sec);
    const std::string log_text = run().output;
    for (const char* name :
         {"service.log", "MAPPED.BIN", "CWD/work/inner/a.txt", "HTREE/deep/DATA.BIN"})
      EXPECT_TRUE(exists(temp(name))) << name;
    for (const char* name : {"OTHER.TXT", "CWD/spare.txt", "HTREE/deep/loose.txt", "HTREE/empty"})
      EXPECT_FALSE(exists(temp(name))) << name;
    EXPECT_NE(log_text.find(kept_line("service.log", "open in", log_pid)), std::string::npos)
        << log_text;
    EXPECT_NE(log_text.find(kept_line("MAPPED.BIN", "mapped by", map_pid)), std::string::npos)
        << log_text;
    EXPECT_NE(log_text.find(kept_line("CWD/work", "the working directory of", cwd_pid)),
              std::string::npos)
        << log_text;
    EXPECT_NE(log_text.find(kept_line("HTREE/deep/DATA.BIN", "open in", data_pid)),
              std::string::npos)
        << log_text;
    // The tree's own folder stays because it is not empty, and the log says so.
    EXPECT_NE(log_text.find("kept " + temp_host("HTREE").string() + ": entries inside it stayed"),
              std::string::npos)
        << log_text;
    EXPECT_NE(log_text.find("in use"), std::string::npos) << log_text;
    for (const char* line : {"SERVICE.LOG", "CWD\\", "HTREE\\", "MAPPED.BIN"})
      EXPECT_TRUE(recorded(line)) << line;
  }
  run();
  for (const char* name : {"service.log", "MAPPED.BIN", "CWD", "HTREE"})
    EXPECT_FALSE(exists(temp(name))) << name;
  expect_outside_untouched();
}

// The summary counts what was kept for being in use under a reason of its own.
TEST_F(InUse, TheSummaryCountsEntriesInUse) {
  make(temp("A.TXT"), "a");
  make(temp("B.TXT"), "b");
  run();
  EntryHolder a(temp_host("A.TXT"), EntryHolder::Way::kOpenReadOnly);
  const std::string log_text = run().output;
  EXPECT_TRUE(exists(temp("A.TXT")));
  EXPECT_FALSE(exists(temp("B.TXT")));
  EXPECT_NE(log_text.find("1 in use"), std::string::npos) << log_text;
}

// A pattern line passes over a file in use and deletes the files it matches after it.
TEST_F(InUse, APatternPassesOverAFileInUse) {
  for (const char* name : {"A.LOG", "B.LOG", "C.LOG"}) make(temp(name), "old");
  write_index("*.LOG\r\n");
  EntryHolder b(temp_host("B.LOG"), EntryHolder::Way::kOpenReadOnly);
  run();
  EXPECT_TRUE(exists(temp("B.LOG")));
  EXPECT_FALSE(exists(temp("A.LOG")));
  EXPECT_FALSE(exists(temp("C.LOG")));
}

// What the check says goes is what the run removes: held entries are named as kept, with
// the holder, and the tree that holds one is not listed as deleted.
TEST_F(InUse, TheCheckSaysWhatIsHeldAndByWhom) {
  make(temp("HELD.TXT"), "held");
  make_dir(temp("TREE/deep"));
  make(temp("TREE/deep/IN.TXT"), "held");
  run();
  EntryHolder file(temp_host("HELD.TXT"), EntryHolder::Way::kOpenReadOnly);
  EntryHolder inside(temp_host("TREE/deep/IN.TXT"), EntryHolder::Way::kMapped);
  const test::ProgramResult check = test::run_program(CLEARWARDEN_CHECK_PROGRAM, {});
  EXPECT_NE(check.output.find("in use: open in process " + std::to_string(file.pid())),
            std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("in use: mapped by process " + std::to_string(inside.pid())),
            std::string::npos)
      << check.output;
  run();
  EXPECT_TRUE(exists(temp("HELD.TXT")));
  EXPECT_TRUE(exists(temp("TREE/deep/IN.TXT")));
}

// A run as root sees what another user's processes hold, with CAP_SYS_PTRACE (which the
// units keep for it). Without it the kernel refuses root those processes' descriptors,
// and the run can only say that it could not read them: the reason the units keep it.
TEST_F(InUse, ARunAsRootSeesWhatAnotherUsersProcessesHold) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the holder must be another user";
  make(temp("THEIRS.TXT"), "another user's");
  make(temp("OTHER.TXT"), "goes");
  run();
  const EntryHolder theirs(temp_host("THEIRS.TXT"), EntryHolder::Way::kOpenReadOnly, 4242);
  const std::string log_text = run().output;
  EXPECT_TRUE(exists(temp("THEIRS.TXT"))) << log_text;
  EXPECT_FALSE(exists(temp("OTHER.TXT")));
  EXPECT_NE(log_text.find(kept_line("THEIRS.TXT", "open in", theirs.pid())), std::string::npos)
      << log_text;
  if (access("/usr/bin/setpriv", X_OK) != 0) return;
  const test::ProgramResult without = test::run_program(
      "/usr/bin/setpriv", {"--bounding-set", "-sys_ptrace", "--", test::program_path()});
  EXPECT_NE(without.output.find("processes could not be read"), std::string::npos)
      << without.output;
  EXPECT_FALSE(exists(temp("THEIRS.TXT"))) << without.output;
}

// Under every open-file limit from 6 to 24 (a unit's LimitNOFILE=): a reading of /proc
// that runs out of descriptors refuses the purge, so a held entry never goes; at a limit
// that leaves room, the entry nobody holds goes.
TEST_F(InUse, AHeldEntryStaysAtEveryOpenFileLimit) {
  make(temp("HELD.TXT"), "held");
  make_dir(temp("TREE/deep"));
  make(temp("TREE/deep/IN.TXT"), "held");
  const test::ScratchDir logs;
  const EntryHolder file(temp_host("HELD.TXT"), EntryHolder::Way::kOpenReadOnly);
  const EntryHolder inside(temp_host("TREE/deep/IN.TXT"), EntryHolder::Way::kOpenReadOnly);
  bool loose_went = false;
  for (int limit = 6; limit <= 24; ++limit) {
    SCOPED_TRACE("open-file limit " + std::to_string(limit));
    make(temp("LOOSE.TXT"), "nobody holds it");
    write_index("HELD.TXT\r\nLOOSE.TXT\r\nTREE\\\r\n");
    test::LaunchOptions options;
    options.open_files_limit = limit;
    const test::RunOutcome outcome = test::run_apart(logs.path(), options);
    ASSERT_TRUE(exists(temp("HELD.TXT"))) << outcome.err;
    ASSERT_TRUE(exists(temp("TREE/deep/IN.TXT"))) << outcome.err;
    loose_went = loose_went || !exists(temp("LOOSE.TXT"));
  }
  EXPECT_TRUE(loose_went);
  expect_outside_untouched();
}

// Where /proc is no proc file system (a tmpfs mounted over it in a mount namespace of the
// run's own), what processes hold cannot be known: the run says so once, and the newcomer
// rule alone decides, as before this rule existed.
TEST_F(InUse, WithoutAProcFileSystemTheRunSaysSoAndGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root here";
  // The sanitizers' runtime reads /proc itself (its stack bounds, the leak check's threads)
  // and reports false errors without it.
  if (test::kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs /proc of its own";
  make(temp("OLD.TXT"));
  make_dir(temp("TREE/DEEP"));
  make(temp("TREE/DEEP/F.TXT"));
  run();
  ASSERT_TRUE(recorded("OLD.TXT"));
  test::wait_for_next_clock_tick();
  const fs::path err = host("ERR.LOG");
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0 || null < 0 || dup2(fd, 2) < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0) _exit(120);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      _exit(121);
    if (mount("none", "/proc", "tmpfs", 0, "size=64k") != 0) _exit(122);
    const std::string program = test::program_path();
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(123);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string said = test::whole_file(err);
  fs::remove(err);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << said;
  EXPECT_NE(said.find("what running processes hold cannot be read (/proc is not a proc file "
                      "system)"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("cleaning done"), std::string::npos) << said;
  EXPECT_FALSE(exists(temp("OLD.TXT")));
  EXPECT_FALSE(exists(temp("TREE")));
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
