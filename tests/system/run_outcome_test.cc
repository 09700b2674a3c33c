// One outcome per run, from what happened: a listing that acted on nothing or could not
// start, a tree command that could not start and a temp folder whose path no command line
// holds each end the summary with what stopped the run, never with "cleaning done". The
// built program, its standard error and its result in files.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log/run_tally.h"
#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::string err;
  std::string result;  // what the run wrote to CLEARWARDEN_RESULT_FD
};

std::string last_line(const std::string& text) {
  const std::vector<std::string> lines = test::text_lines(text);
  return lines.empty() ? "" : lines.back();
}

bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& said : test::text_lines(text))
    if (said == line) return true;
  return false;
}

class RunOutcomeTest : public test::SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    logs_ = std::make_unique<test::ScratchDir>();
  }
  void TearDown() override {
    logs_.reset();
    SafetyTest::TearDown();
  }

  // One run; its result goes to a file that CLEARWARDEN_RESULT_FD names.
  Outcome run_with_result(test::LaunchOptions options = {}) {
    const fs::path result_path = logs_->path() / "result";
    const int fd = ::open(result_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    options.environment.push_back(std::string(kResultFdVariable) + "=" + std::to_string(fd));
    const test::RunOutcome run = test::run_apart(logs_->path(), options);
    ::close(fd);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return {run.err, test::whole_file(result_path)};
  }

  std::unique_ptr<test::ScratchDir> logs_;
};

// While the listing command starts, the temp folder is swapped for another: the command
// acts on nothing, and the run says that it did not clean. The interpreter that COMSPEC
// names is a script that swaps the folder and then starts the real one.
TEST_F(RunOutcomeTest, AFolderSwappedAsTheListingStartsStopsTheRun) {
  make(temp("OLD.TXT"));
  run_with_result();  // records OLD.TXT
  const fs::path script = host("SWAP.COM");
  const std::string folder = host("WINDOWS/TEMP").string();
  {
    std::ofstream out(script);
    out << "#!/bin/sh\ncase \"$2\" in DIR*) mv '" << folder << "' '" << folder
        << ".moved' && mkdir '" << folder << "' && echo planted > '" << folder
        << "/PLANTED.TXT' || exit 1;; esac\nexec '" << test::built_interpreter_path()
        << "' \"$@\"\n";
  }
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  test::LaunchOptions options;
  options.environment = {"COMSPEC=C:\\SWAP.COM"};
  const Outcome run = run_with_result(options);
  EXPECT_TRUE(has_line(run.err,
                       "clearwarden: the listing command found the run's folders changed and "
                       "acted on nothing; nothing is recorded this run"))
      << run.err;
  EXPECT_TRUE(last_line(run.err).ends_with(
      "cleaning stopped: the run's folders changed while it worked: a command acted on nothing"))
      << run.err;
  EXPECT_TRUE(run.result.starts_with("cleaning=stopped\nreason=folders-changed\n")) << run.result;
  // The command's own refusal reaches the log too: the channel stays open for the listing.
  EXPECT_NE(run.err.find("; the command does nothing"), std::string::npos) << run.err;
  EXPECT_EQ(read_file("CLWARDEN.IDX"), "");
  EXPECT_TRUE(exists(temp("PLANTED.TXT")));
  expect_outside_untouched();
}

// The listing command line holds "DIR ", the path, " > C:\CLWARDEN.$$$": a path of 102
// characters fits the 124 of a command line, one of 103 never does.
TEST_F(RunOutcomeTest, ATempPathTooLongForTheListingCommandStopsEveryRun) {
  const fs::path folder = map_drive('T');
  struct Case {
    std::string last;  // the last component, to make the path 102 or 103 characters long
    bool fits;
  } cases[] = {{"DDDDDDDD", true}, {"DDDDDDD.X", false}};
  for (const Case& c : cases) {
    std::string path = "T:";
    fs::path host_path = folder;
    for (int i = 0; i < 10; ++i) {
      path += "\\DDDDDDDD";
      host_path /= "DDDDDDDD";
    }
    path += "\\" + c.last + "\\";
    host_path /= c.last;
    SCOPED_TRACE(path);
    ASSERT_EQ(path.size(), c.fits ? 102u : 103u);
    fs::create_directories(host_path);
    std::ofstream(host_path / "A.TXT") << "a";
    write_file("CLWARDEN.DIR", path + "\r\n");
    const Outcome run = run_with_result();
    if (c.fits) {
      EXPECT_TRUE(last_line(run.err).ends_with("1 entry recorded for the next run; cleaning done"))
          << run.err;
      continue;
    }
    EXPECT_TRUE(has_line(
        run.err, "clearwarden: the temp folder's path " + path +
                     " is 103 characters long: its listing command line would be 125 "
                     "characters, over the 124 that a command line holds (a path of at most "
                     "102 characters can be listed); no run can record what it holds, so none "
                     "cleans it"))
        << run.err;
    EXPECT_TRUE(last_line(run.err).ends_with(
        "cleaning stopped: the temp folder's path is too long for a command line"))
        << run.err;
    EXPECT_TRUE(run.result.starts_with("cleaning=stopped\nreason=path-too-long\n")) << run.result;
  }
}

// Without a process to spare (RLIMIT_NPROC 1 for the user that runs), neither the tree
// command nor the listing can start: each is said, and the run says it did not clean.
// RLIMIT_NPROC binds no process of root, so as root the run is the user "alice" (a uid of
// no one in particular) who owns the drive.
TEST_F(RunOutcomeTest, NoProcessToSpareStopsTheRun) {
  constexpr uid_t kAlice = 4242;
  make_dir(temp("TREE"));
  make(temp("TREE/INNER.TXT"));
  make(temp("FILE.TXT"));
  const bool as_alice = geteuid() == 0;
  test::LaunchOptions options;
  if (as_alice) {
    for (const auto& entry : fs::recursive_directory_iterator(root()))
      ASSERT_EQ(lchown(entry.path().c_str(), kAlice, kAlice), 0);
    ASSERT_EQ(lchown(root().c_str(), kAlice, kAlice), 0);
    options.user = kAlice;
  }
  ASSERT_EQ(run_with_result(options).result.substr(0, 14), "cleaning=done\n");
  options.processes_limit = 1;
  // A sanitizer's leak check at the end needs a thread of its own, which the limit forbids.
  options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  const Outcome run = run_with_result(options);
  const std::string temp_dir = temp_host().string();
  EXPECT_TRUE(has_line(run.err,
                       "clearwarden: the tree command for C:\\WINDOWS\\TEMP\\TREE\\ could not "
                       "start: error 7 (Out of memory); nothing inside the tree is removed"))
      << run.err;
  EXPECT_TRUE(has_line(run.err,
                       "clearwarden: the listing command could not start: error 7 (Out of "
                       "memory); nothing is recorded this run"))
      << run.err;
  EXPECT_TRUE(last_line(run.err).ends_with("cleaning stopped: a tree command could not start"))
      << run.err;
  EXPECT_TRUE(run.result.starts_with("cleaning=stopped\nreason=tree-not-started\n")) << run.result;
  EXPECT_FALSE(exists(temp("FILE.TXT")));  // deleted by the program itself
  EXPECT_TRUE(exists(temp("TREE/INNER.TXT")));
}

// Two trees in one purge are two; a newcomer folder under a recorded name is kept once;
// freed is the blocks the files took, a sparse file's holes none, a file with another link
// outside the tree nothing.
TEST_F(RunOutcomeTest, CountsEachTreeAndEachKeptEntryOnceAndFreedBlocks) {
  make_dir(temp("ONE"));
  make(temp("ONE/A.BIN"), std::string(5000, 'a'));
  make_dir(temp("TWO"));
  make(temp("TWO/B.BIN"), std::string(100, 'b'));
  make_dir(temp("SPARSE"));
  make_dir(temp("LINKED"));
  make(temp("LINKED/L.BIN"), std::string(9000, 'l'));
  fs::create_hard_link(temp_host("LINKED/L.BIN"), outside_dir() / "l.bin");
  make_dir(temp("NEWDIR"));
  {
    const int fd = ::open(temp_host("SPARSE/S.BIN").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1ll << 30), 0);  // 1 GiB that holds no block
    ::close(fd);
  }
  auto blocks = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(lstat(temp_host(name).c_str(), &st), 0) << name;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
  };
  const std::uint64_t freed = blocks("ONE/A.BIN") + blocks("TWO/B.BIN") + blocks("SPARSE/S.BIN");
  ASSERT_LT(blocks("SPARSE/S.BIN"), 1u << 20);
  run_with_result();
  // NEWDIR is made again between the runs: a newcomer under a recorded name.
  fs::remove(temp_host("NEWDIR"));
  test::wait_for_next_clock_tick();
  make_dir(temp("NEWDIR"));
  const Outcome run = run_with_result();
  EXPECT_TRUE(run.result.starts_with(
      "cleaning=done\ndeleted_files=0\ndeleted_trees=4\nbytes_freed=" + std::to_string(freed) +
      "\nkept=1\n"))
      << run.result << run.err;
  EXPECT_NE(last_line(run.err).find("deleted 0 files and 4 trees (" + readable_size(freed) +
                                    " freed); kept 1 (1 newcomer);"),
            std::string::npos)
      << run.err;
  int said = 0;
  for (const std::string& line : test::text_lines(run.err))
    said += line.starts_with("clearwarden: kept " + temp_host("NEWDIR").string() + ": ");
  EXPECT_EQ(said, 1) << run.err;
  EXPECT_TRUE(exists(temp("NEWDIR")));
}

// As cron runs it: standard error a file, no journal, no level set. A run that cleaned
// writes nothing there (cron mails nothing); one that could not clean writes why.
TEST_F(RunOutcomeTest, UnderCronACleanRunWritesNothingAndATroubledOneWhy) {
  unsetenv("CLEARWARDEN_LOG_LEVEL");  // the fixture's, put back when the test ends
  unsetenv("JOURNAL_STREAM");
  make(temp("A.TXT"));
  make_dir(temp("TREE"));
  make(temp("TREE/B.TXT"));
  EXPECT_EQ(run_with_result().err, "");  // records them
  const Outcome clean = run_with_result();
  EXPECT_EQ(clean.err, "");  // deletes them
  EXPECT_TRUE(clean.result.starts_with("cleaning=done\ndeleted_files=1\ndeleted_trees=1\n"))
      << clean.result;
  write_file("CLWARDEN.DIR", "T:\\\r\n");
  const Outcome unmapped = run_with_result();
  EXPECT_EQ(unmapped.err,
            "clearwarden: drive T: is not mapped: set CLEARWARDEN_DRIVE_T to the folder it "
            "stands for\n"
            "clearwarden: the temp folder T:\\ could not be found when the run began; nothing "
            "is deleted this run\n"
            "clearwarden: summary: deleted 0 files and 0 trees (0 B freed); kept 0; 0 entries "
            "recorded for the next run; cleaning stopped: the configuration names no folder "
            "that can be cleaned\n");
  setenv("CLEARWARDEN_LOG_LEVEL", "verbose", 1);
  const Outcome unreadable = run_with_result();
  EXPECT_TRUE(unreadable.err.starts_with(
      "clearwarden: CLEARWARDEN_LOG_LEVEL=verbose names no level (err, warning, notice or "
      "info): every line is written (info)\n"))
      << unreadable.err;
}

// A refused run skips both phases with their screen lines; a held purge shows no entry.
TEST_F(RunOutcomeTest, ARefusedRunShowsNoPhaseAndAHeldPurgeNoEntry) {
  make(temp("A.TXT"));
  run();                                   // records A.TXT
  write_file("CLWARDEN.DIR", "C:\\\r\n");  // the root of drive C:: refused
  const std::string refused = run().output;
  EXPECT_NE(refused.find("Setting up..."), std::string::npos) << refused;
  EXPECT_EQ(refused.find("Reading index..."), std::string::npos) << refused;
  EXPECT_EQ(refused.find("Resetting index..."), std::string::npos) << refused;
  write_file("CLWARDEN.DIR", "C:\\WINDOWS\\TEMP\r\n");
  fs::remove(host(".clwarden-listing"));  // no record: doubt holds the purge back
  const std::string held = run().output;
  EXPECT_NE(held.find("Reading index..."), std::string::npos) << held;
  EXPECT_EQ(held.find("Deleting:"), std::string::npos) << held;
  EXPECT_NE(held.find("cleaning held back this run"), std::string::npos) << held;
  EXPECT_TRUE(exists(temp("A.TXT")));
}

}  // namespace
}  // namespace cw
