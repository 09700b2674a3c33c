// The summary line that ends every run's log, and the priorities the log's lines carry
// when standard error is the journal: the built program, its standard error a pipe.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "log/run_tally.h"
#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

// Starts the built program as a child process and compares its last log lines and its result with
// expected text. The tests launch it through run_piped, which copies this process's environment,
// so a setenv in a test reaches the child. What a run does depends on what earlier runs left on
// the fixture's drive, so the order of runs matters: one records the entries, the next deletes or
// keeps them. The size formatting test stands apart and calls its function directly, without a
// child.
extern char** environ;

namespace cw {
namespace {

namespace fs = std::filesystem;

// Both strings stay empty when the pipes or the child could not be made.
struct PipedRun {
  std::string err;
  std::string result;  // what the run wrote to CLEARWARDEN_RESULT_FD
};

// One run with standard output on /dev/null and standard error a pipe. With `journal`,
// JOURNAL_STREAM names that pipe (`journal_offset` moves the inode it names, to name
// another stream). The run's result goes to a second pipe named by CLEARWARDEN_RESULT_FD.
PipedRun run_piped(bool journal, int journal_offset = 0) {
  test::wait_for_next_clock_tick();
  int err_pipe[2];
  int result_pipe[2];
  if (pipe(err_pipe) != 0 || pipe(result_pipe) != 0) return {};
  struct stat st {};
  // The device and inode of the pipe's write end are what JOURNAL_STREAM has to name, and the
  // child's descriptor 2 is a duplicate of that same end.
  fstat(err_pipe[1], &st);
  std::vector<std::string> environment;
  // An inherited JOURNAL_STREAM is dropped, so that a run without `journal` has none even when the
  // tests themselves run under a service manager.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("JOURNAL_STREAM=")) environment.emplace_back(*e);
  if (journal)
    environment.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                          std::to_string(st.st_ino + journal_offset));
  // 3 is the number in the child, where the file actions below put the result pipe; in this
  // process that pipe has whatever number pipe() gave it.
  environment.push_back(std::string(kResultFdVariable) + "=3");
  std::vector<char*> envp;
  // The pointers lead into the strings of `environment`, so they are taken only after its last
  // push_back; a later one could move the strings.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = test::program_path();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Standard error is duplicated before descriptor 3 is overwritten: pipe() may have handed out 3
  // as one of these ends, and the other order could then lose it.
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_adddup2(&actions, result_pipe[1], 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child leads a session of its own and so has no controlling terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's write ends must be closed before reading: while one stays open, read() never
  // reports the end and the loops below would hang.
  close(err_pipe[1]);
  close(result_pipe[1]);
  PipedRun run;
  char buffer[4096];
  ssize_t got = 0;
  // The pipe is drained before waitpid, since a child that filled it would block on writing and
  // never exit. The result is read second, as it is only a few short lines that fit in its pipe
  // meanwhile.
  if (rc == 0)
    while ((got = read(err_pipe[0], buffer, sizeof buffer)) > 0) run.err.append(buffer, got);
  if (rc == 0)
    while ((got = read(result_pipe[0], buffer, sizeof buffer)) > 0) run.result.append(buffer, got);
  close(err_pipe[0]);
  close(result_pipe[0]);
  int status = 0;
  // Without a child pid is still -1, which would make waitpid wait for any child of this process.
  if (rc == 0) waitpid(pid, &status, 0);
  EXPECT_TRUE(rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.err;
  return run;
}

std::string last_line(const std::string& text) {
  const std::vector<std::string> lines = test::text_lines(text);
  return lines.empty() ? "" : lines.back();
}

// Three entries lie at the top of the temp folder: A.BIN, TREE and ro.txt. TREE counts as one,
// whatever it holds.
class RunSummaryTest : public test::SafetyTest {
 protected:
  // A temp folder of known sizes: recorded by one run, dealt with by the next.
  void SetUp() override {
    test::SafetyTest::SetUp();
    make(temp("A.BIN"), std::string(12288, 'a'));
    make_dir(temp("TREE/SUB"));
    make(temp("TREE/SUB/B.BIN"), std::string(1000, 'b'));
    make(temp("TREE/C.BIN"), std::string(24, 'c'));
    make(temp("ro.txt"), "ro");
    // With the owner's write bit clear, the purge keeps this file as read-only.
    chmod(temp_host("ro.txt").c_str(), 0444);
  }
};

TEST_F(RunSummaryTest, CountsWhatWasDeletedKeptAndRecorded) {
  const PipedRun first = run_piped(false);
  EXPECT_EQ(last_line(first.err),
            "clearwarden: summary: deleted 0 files and 0 trees (0 B freed); kept 0; 3 entries "
            "recorded for the next run; cleaning done");
  // Made after the first run, so it is not in the index: the second run leaves it alone and
  // records it beside ro.txt, which gives the 2 entries below.
  make(temp("NEW.TXT"), "a newcomer");
  // Freed is the blocks of A.BIN and of the tree's two files, not their 13312 bytes.
  std::uint64_t freed = 0;
  // Measured before the second run, which deletes these files. st_blocks counts units of 512
  // bytes: where the file system allots 4096 at a time, the sum is 12288 + 4096 + 4096 = 20480.
  for (const char* name : {"A.BIN", "TREE/SUB/B.BIN", "TREE/C.BIN"}) {
    struct stat st {};
    ASSERT_EQ(lstat(temp_host(name).c_str(), &st), 0);
    freed += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  const PipedRun second = run_piped(false);
  EXPECT_EQ(last_line(second.err),
            "clearwarden: summary: deleted 1 file and 1 tree (" + readable_size(freed) +
                " freed); kept 1 (1 read-only); 2 entries recorded for the next run; cleaning "
                "done");
  EXPECT_EQ(second.result, "cleaning=done\ndeleted_files=1\ndeleted_trees=1\nbytes_freed=" +
                               std::to_string(freed) + "\nkept=1\nrecorded=2\n");
}

TEST_F(RunSummaryTest, SaysWhyCleaningStopped) {
  struct Case {
    std::string settings;
    std::string summary_end;
    std::string result_start;
  } cases[] = {
      {"T:\\\r\n", "cleaning stopped: the configuration names no folder that can be cleaned",
       "cleaning=stopped\nreason=configuration\n"},
      {"C:\\\r\n", "cleaning stopped: the temp folder is refused",
       "cleaning=stopped\nreason=refused-folder\n"},
  };
  // Only the end of the summary and the start of the result are compared, as the counts between
  // and after them are not the point here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    write_file("CLWARDEN.DIR", c.settings);
    const PipedRun run = run_piped(false);
    EXPECT_TRUE(last_line(run.err).ends_with(c.summary_end)) << run.err;
    EXPECT_TRUE(run.result.starts_with(c.result_start)) << run.result;
  }
  // A folder that can be cleaned, but no interpreter to list it or remove its trees.
  write_file("CLWARDEN.DIR", "C:\\WINDOWS\\TEMP\r\n");
  setenv("COMSPEC", "C:\\NOWHERE.COM", 1);
  const PipedRun run = run_piped(false);
  // Unset before the checks, so that no later run started from this process inherits it.
  unsetenv("COMSPEC");
  EXPECT_TRUE(
      last_line(run.err).ends_with("cleaning stopped: the command interpreter cannot be found"))
      << run.err;
  EXPECT_TRUE(run.result.starts_with("cleaning=stopped\nreason=interpreter\n")) << run.result;
}

// Doubt holds the whole purge back, and lines that name nothing are counted: both in the
// summary and in the result.
TEST_F(RunSummaryTest, SaysWhenDoubtHeldTheRunBackAndCountsSkippedLines) {
  run_piped(false);
  const std::string index = read_file("CLWARDEN.IDX");
  // The two lines put first are the ones counted as skipped; the recorded lines after them stay
  // valid, so the run still ends with "cleaning done".
  write_index("..\\X\r\nC:\\Y\r\n" + index);
  const PipedRun skipped = run_piped(false);
  EXPECT_NE(last_line(skipped.err).find(", 2 index lines skipped"), std::string::npos)
      << skipped.err;
  EXPECT_TRUE(last_line(skipped.err).ends_with("cleaning done")) << skipped.err;
  make(temp("NEW.BIN"));
  run_piped(false);  // records NEW.BIN
  // The index still names NEW.BIN, but the record that goes with it is gone. That is the doubt:
  // the entry would otherwise be deleted by the next run.
  fs::remove(host(".clwarden-listing"));
  const PipedRun held = run_piped(false);
  EXPECT_TRUE(
      last_line(held.err).ends_with("cleaning held back this run: in doubt, every entry "
                                    "is kept"))
      << held.err;
  EXPECT_TRUE(held.result.starts_with("cleaning=held\nreason=doubt\n")) << held.result;
  EXPECT_TRUE(exists(temp("NEW.BIN")));
}

// With JOURNAL_STREAM naming standard error, each line begins with its priority; naming
// another stream, or unset, no line does.
TEST_F(RunSummaryTest, PrioritiesOnlyWhenStandardErrorIsTheJournal) {
  // Records the entries, so that the journal run has A.BIN to delete and ro.txt to keep.
  run_piped(false);
  write_file("CLWARDEN.DIR", "C:\\WINDOWS\\TEMP\r\n");
  const PipedRun journal = run_piped(true);
  const std::string temp_dir = host("WINDOWS/TEMP").string();
  const std::vector<std::string> lines = test::text_lines(journal.err);
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // The numbers are syslog priorities: 6 is info, 5 notice and 3 err. The summary has 6 when the
  // run cleaned and 3 when it stopped, as the cases below show.
  EXPECT_TRUE(has("<6>clearwarden: deleted " + temp_dir + "/A.BIN")) << journal.err;
  EXPECT_TRUE(
      has("<5>clearwarden: kept " + temp_dir + "/ro.txt: read-only: its owner write bit is clear"))
      << journal.err;
  EXPECT_TRUE(last_line(journal.err).starts_with("<6>clearwarden: summary: ")) << journal.err;

  // The second case names the inode one above the pipe's, so the variable is set but does not
  // match and no prefix appears. The last case ends its setting with a bare line feed instead of
  // CR LF, and its first and last lines both carry the error priority.
  struct Case {
    std::string settings;
    bool journal;
    int offset;
    std::string first;
    std::string last_start;
  } cases[] = {
      {"T:\\\r\n", true, 0,
       "<3>clearwarden: drive T: is not mapped: set CLEARWARDEN_DRIVE_T to the folder it stands "
       "for",
       "<3>clearwarden: summary: "},
      {"T:\\\r\n", true, 1,
       "clearwarden: drive T: is not mapped: set CLEARWARDEN_DRIVE_T to the folder it stands for",
       "clearwarden: summary: "},
      {"T:\\\r\n", false, 0,
       "clearwarden: drive T: is not mapped: set CLEARWARDEN_DRIVE_T to the folder it stands for",
       "clearwarden: summary: "},
      {"C:\\WINDOWS\\TEMP\n", true, 0, "<3>clearwarden: the temp folder ", "<3>clearwarden: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + (c.journal ? " journal" : "") + std::to_string(c.offset));
    write_file("CLWARDEN.DIR", c.settings);
    const PipedRun run = run_piped(c.journal, c.offset);
    const std::vector<std::string> said = test::text_lines(run.err);
    ASSERT_FALSE(said.empty());
    EXPECT_TRUE(said.front().starts_with(c.first)) << run.err;
    EXPECT_TRUE(said.back().starts_with(c.last_start)) << run.err;
  }
}

// The edges of each unit. 1048524 / 1024 is 1023.949, which rounds to 1023.9 KiB; 1048575 / 1024
// is 1023.999, which would round to 1024.0 KiB and so must move up to 1.0 MiB. Plain bytes have no
// decimal.
TEST(ReadableSize, UnitsPeopleRead) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},          {1023, "1023 B"},        {1024, "1.0 KiB"},    {12288, "12.0 KiB"},
      {13312, "13.0 KiB"}, {1048524, "1023.9 KiB"}, {1048575, "1.0 MiB"}, {5ull << 30, "5.0 GiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(readable_size(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace cw
