// The metrics of the built program: each run writes the figures its result gives, the
// counters add up over runs, a file that cannot be written is a warning and never a failed
// run, nothing is written through a link, and a run that never began writes none.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "drives/drive_map.h"
#include "log/run_metrics.h"
#include "log/run_tally.h"
#include "metrics_reader.h"
#include "safety/drive_lock.h"
#include "shell_test_helpers.h"
#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

struct MeteredRun {
  std::string err;
  std::map<std::string, std::string> result;  // CLEARWARDEN_RESULT_FD's key=value lines
  std::time_t began = 0;
  std::time_t ended = 0;
};

class RunMetrics : public test::SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    logs_ = std::make_unique<test::ScratchDir>();
    fs::create_directories(folder());
  }
  void TearDown() override {
    logs_.reset();
    SafetyTest::TearDown();
  }
  fs::path folder() const { return host("metrics"); }
  fs::path file() const { return folder() / "clearwarden.prom"; }
  test::ReadMetrics metrics() const { return test::read_metrics(test::whole_file(file())); }
  static std::string series(const std::string& name, const std::string& extra = "") {
    return name + "{instance=\"scr\\\"atch\"" + (extra.empty() ? "" : "," + extra) + "}";
  }

  MeteredRun metered_run(test::LaunchOptions options = {}) {
    const fs::path result_path = logs_->path() / "result";
    const int fd = ::open(result_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    options.environment.push_back(std::string(kResultFdVariable) + "=" + std::to_string(fd));
    const std::string metrics_setting = std::string(kMetricsVariable) + "=";
    bool named = false;
    for (const std::string& entry : options.environment)
      named = named || entry.starts_with(metrics_setting);
    if (!named) options.environment.push_back(metrics_setting + file().string());
    options.environment.push_back(std::string(kMetricsInstanceVariable) + "=scr\"atch");
    MeteredRun run;
    run.began = std::time(nullptr);
    const test::RunOutcome outcome = test::run_apart(logs_->path(), options);
    run.ended = std::time(nullptr);
    ::close(fd);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    run.err = outcome.err;
    for (const std::string& line : test::text_lines(test::whole_file(result_path))) {
      const std::size_t equals = line.find('=');
      if (equals != std::string::npos) run.result[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return run;
  }

  // The run's figures in the metrics are those of its result and of its summary line.
  void expect_metrics_of(const MeteredRun& run) {
    const test::ReadMetrics read = metrics();
    EXPECT_EQ(read.fault, "");
    for (const auto& [family, type] : read.types) {
      EXPECT_EQ(type, family.ends_with("_total") ? "counter" : "gauge") << family;
      EXPECT_TRUE(read.helped.count(family)) << family;
    }
    EXPECT_EQ(read.types.size(), 10u);
    const std::vector<std::string> lines = test::text_lines(run.err);
    ASSERT_FALSE(lines.empty());
    std::smatch summary;
    ASSERT_TRUE(std::regex_search(lines.back(), summary,
                                  std::regex("summary: deleted ([0-9]+) files? and ([0-9]+) trees? "
                                             "\\(.*\\); kept ([0-9]+)[ ;].* ([0-9]+) entr(y|ies) "
                                             "recorded")))
        << lines.back();
    EXPECT_EQ(read.samples.at(series("clearwarden_run_deleted_files")), summary[1].str());
    EXPECT_EQ(read.samples.at(series("clearwarden_run_deleted_trees")), summary[2].str());
    EXPECT_EQ(read.samples.at(series("clearwarden_run_kept_entries")), summary[3].str());
    EXPECT_EQ(read.samples.at(series("clearwarden_run_recorded_entries")), summary[4].str());
    const std::pair<const char*, const char*> pairs[] = {
        {"deleted_files", "clearwarden_run_deleted_files"},
        {"deleted_trees", "clearwarden_run_deleted_trees"},
        {"bytes_freed", "clearwarden_run_freed_bytes"},
        {"kept", "clearwarden_run_kept_entries"},
        {"recorded", "clearwarden_run_recorded_entries"},
    };
    for (const auto& [key, name] : pairs)
      EXPECT_EQ(read.samples.at(series(name)), run.result.at(key)) << name;
    for (const char* state : {"done", "held", "interrupted", "stopped"})
      EXPECT_EQ(read.samples.at(
                    series("clearwarden_run_cleaning", "state=\"" + std::string(state) + "\"")),
                run.result.at("cleaning") == state ? "1" : "0")
          << state;
    const long stamp = std::stol(read.samples.at(series("clearwarden_run_timestamp_seconds")));
    EXPECT_GE(stamp, run.began);
    EXPECT_LE(stamp, run.ended);
    EXPECT_EQ(test::entries_below(folder()), std::vector<std::string>{"clearwarden.prom"});
  }
  std::string sample(const std::string& name) const { return metrics().samples[series(name)]; }

  std::unique_ptr<test::ScratchDir> logs_;
};

TEST_F(RunMetrics, EachRunWritesWhatItsResultSaysAndTheCountersAddUp) {
  make(temp("A.TXT"), std::string(10000, 'a'));
  make(temp("B.TXT"));
  make_dir(temp("TREE/SUB"));
  make(temp("TREE/SUB/C.TXT"));
  const MeteredRun first = metered_run();
  expect_metrics_of(first);
  EXPECT_EQ(first.result.at("recorded"), "3");
  EXPECT_EQ(sample("clearwarden_deleted_files_total"), "0");
  EXPECT_EQ(sample("clearwarden_freed_bytes_total"), "0");
  make(temp("D.TXT"));  // a newcomer to the second run
  const MeteredRun second = metered_run();
  expect_metrics_of(second);
  EXPECT_EQ(second.result.at("deleted_files"), "2");
  EXPECT_EQ(second.result.at("deleted_trees"), "1");
  EXPECT_EQ(sample("clearwarden_deleted_files_total"), "2");
  const std::string freed_after_second = second.result.at("bytes_freed");
  EXPECT_NE(freed_after_second, "0");
  EXPECT_EQ(sample("clearwarden_freed_bytes_total"), freed_after_second);
  const MeteredRun third = metered_run();
  expect_metrics_of(third);
  EXPECT_EQ(sample("clearwarden_deleted_files_total"), "3");
  EXPECT_EQ(sample("clearwarden_freed_bytes_total"),
            std::to_string(std::stoull(freed_after_second) +
                           std::stoull(third.result.at("bytes_freed"))));
  EXPECT_EQ(sample("clearwarden_last_clean_timestamp_seconds"),
            sample("clearwarden_run_timestamp_seconds"));
  expect_outside_untouched();
}

// The file as Prometheus's own tool reads it, where Debian's prometheus package gave it.
TEST_F(RunMetrics, PromtoolFindsNothingWrong) {
  const std::string promtool = CLEARWARDEN_PROMTOOL;
  if (promtool.empty() || access(promtool.c_str(), X_OK) != 0)
    GTEST_SKIP() << "promtool not found (tools/setup ci takes it out of Debian's prometheus "
                    "package without installing it); the file's format is read back by the "
                    "other tests";
  make(temp("A.TXT"));
  metered_run();
  metered_run();
  // And the text of a run whose instance needs every escape and has bytes that are no text.
  RunTally tally;
  tally.note_state(CleaningState::kStopped, "settings");
  const fs::path odd = logs_->path() / "odd.prom";
  std::ofstream(odd, std::ios::binary) << metrics_text(tally, "", 1798600000, "a\\b\n\"c\xff\x01");
  for (const fs::path& checked_file : {file(), odd}) {
    SCOPED_TRACE(checked_file);
    const test::ProgramResult checked = test::run_program(
        "/bin/sh",
        {"-c", "'" + promtool + "' check metrics < '" + checked_file.string() + "' 2>&1"});
    EXPECT_EQ(checked.exit_status, 0) << checked.output;
    EXPECT_EQ(checked.output, "");
  }
}

// No folder for the file: the run cleans all the same, says why in a warning, and its
// result is the result of its work.
TEST_F(RunMetrics, AFileThatCannotBeWrittenIsAWarningAndNeverAFailedRun) {
  fs::remove(folder());
  make(temp("A.TXT"));
  metered_run();
  const MeteredRun second = metered_run();
  EXPECT_FALSE(exists(temp("A.TXT")));
  EXPECT_EQ(second.result.at("cleaning"), "done");
  const std::string warning = "clearwarden: the metrics file " + file().string() +
                              " (CLEARWARDEN_METRICS) is not written: its folder " +
                              folder().string() + " does not exist (No such file or directory)";
  const std::vector<std::string> lines = test::text_lines(second.err);
  ASSERT_GE(lines.size(), 2u) << second.err;
  EXPECT_EQ(lines[lines.size() - 2], warning) << second.err;
  EXPECT_TRUE(lines.back().ends_with("cleaning done")) << second.err;
  EXPECT_FALSE(fs::exists(folder()));
}

// A metrics file beside the run's own files (its index, say) or in the folder it cleans is
// never written: the index stays as the run wrote it, the folder gets no entry.
TEST_F(RunMetrics, NeverBesideTheRunsOwnFilesOrInTheFolderItCleans) {
  make(temp("A.TXT"));
  // Read-only: kept and recorded by every run, so that the index always names it.
  ASSERT_EQ(chmod(temp_host("A.TXT").c_str(), 0444), 0);
  struct Case {
    fs::path file;
    std::string why;
  } cases[] = {
      {host("CLWARDEN.IDX"), "it lies in the root of drive C:, beside the run's own files"},
      {host("clearwarden.prom"), "it lies in the root of drive C:, beside the run's own files"},
      {temp_host("clearwarden.prom"), "it lies in the temp folder, which the run cleans"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    test::LaunchOptions options;
    options.environment = {std::string(kMetricsVariable) + "=" + c.file.string()};
    const MeteredRun run = metered_run(options);
    EXPECT_NE(run.err.find("is not written: " + c.why), std::string::npos) << run.err;
    EXPECT_EQ(read_file("CLWARDEN.IDX"), "A.TXT\r\n");
    EXPECT_FALSE(fs::exists(host("clearwarden.prom")));
    EXPECT_FALSE(fs::exists(temp_host("clearwarden.prom")));
  }
  EXPECT_TRUE(exists(temp("A.TXT")));
}

// A run held back by doubt says so, and carries the end of the last run that cleaned.
TEST_F(RunMetrics, AHeldRunCarriesTheLastCleanAndTheCounters) {
  make(temp("A.TXT"));
  metered_run();
  const std::string cleaned = sample("clearwarden_run_timestamp_seconds");
  fs::remove(host(".clwarden-listing"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const MeteredRun held = metered_run();
  ASSERT_EQ(held.result.at("cleaning"), "held") << held.err;
  expect_metrics_of(held);
  EXPECT_EQ(sample("clearwarden_last_clean_timestamp_seconds"), cleaned);
  EXPECT_NE(sample("clearwarden_run_timestamp_seconds"), cleaned);
  EXPECT_EQ(sample("clearwarden_deleted_files_total"), "0");
  EXPECT_TRUE(exists(temp("A.TXT")));
}

// A run that never begins its work (a command line that asks for something else, drive C:
// held by another run) has no figures: no file is written.
TEST_F(RunMetrics, NoRunNoMetrics) {
  test::LaunchOptions help;
  help.arguments = {"--help"};
  metered_run(help);
  EXPECT_FALSE(fs::exists(file()));
  {
    const DriveMap drives = DriveMap::from_environment();
    const DriveLock held = DriveLock::take(drives, 'C');
    ASSERT_EQ(held.state(), DriveLock::State::kHeld);
    const MeteredRun busy = metered_run();
    EXPECT_EQ(busy.result.at("reason"), "busy");
  }
  EXPECT_FALSE(fs::exists(file()));
  metered_run();
  EXPECT_TRUE(fs::exists(file()));
}

// The file's folder on a full file system: the new file cannot be written, the old one
// stays whole, and nothing is left beside it.
TEST_F(RunMetrics, AFullDiskLeavesTheOldFileWhole) {
  test::TmpfsMount mount(folder());
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN)";
  make(temp("A.TXT"));
  metered_run();
  const std::string old = test::whole_file(file());
  {
    std::ofstream filler(folder() / "FILLER.BIN", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  const MeteredRun full = metered_run();
  EXPECT_EQ(full.result.at("cleaning"), "done");
  EXPECT_FALSE(exists(temp("A.TXT")));
  EXPECT_NE(full.err.find("is not written: its new file cannot be written (No space left on "
                          "device); the old file stays as it was"),
            std::string::npos)
      << full.err;
  EXPECT_EQ(test::whole_file(file()), old);
  EXPECT_EQ(test::entries_below(folder()),
            (std::vector<std::string>{"FILLER.BIN", "clearwarden.prom"}));
}

// As root, into a folder that another user owns and anyone may write: a link planted at the
// file's name before the run, or swapped in while it lists, leads nowhere.
TEST_F(RunMetrics, AsRootALinkInAnotherUsersFolderLeadsNowhere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  ASSERT_EQ(chown(folder().c_str(), 65533, 65533), 0);
  ASSERT_EQ(chmod(folder().c_str(), 0777), 0);
  fs::create_symlink(outside_dir() / "keep.txt", file());
  const MeteredRun planted = metered_run();
  EXPECT_NE(planted.err.find("is not written: it is a symbolic link, never replaced"),
            std::string::npos)
      << planted.err;
  fs::remove(file());
  const fs::path script = host("SWAP.COM");
  {
    std::ofstream out(script);
    out << "#!/bin/sh\ncase \"$2\" in DIR*) ln -sf '" << (outside_dir() / "readonly.txt").string()
        << "' '" << file().string() << "';; esac\nexec '" << test::built_interpreter_path()
        << "' \"$@\"\n";
  }
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  test::LaunchOptions options;
  options.environment = {"COMSPEC=C:\\SWAP.COM"};
  const MeteredRun swapped = metered_run(options);
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_NE(swapped.err.find("is not written: it is a symbolic link, never replaced"),
            std::string::npos)
      << swapped.err;
  expect_outside_untouched();
}

// With 16 descriptors (a unit's LimitNOFILE=16, nothing open but the standard three, so
// no result either) the file is still written.
TEST_F(RunMetrics, SixteenDescriptorsAreEnough) {
  if (test::kSanitized) GTEST_SKIP() << "the sanitizer's runtime holds descriptors of its own";
  make(temp("A.TXT"));
  test::LaunchOptions options;
  options.open_files_limit = 16;
  metered_run(options);
  const MeteredRun second = metered_run(options);
  EXPECT_FALSE(exists(temp("A.TXT")));
  EXPECT_EQ(metrics().fault, "");
  EXPECT_EQ(sample("clearwarden_deleted_files_total"), "1");
  EXPECT_EQ(metrics().samples[series("clearwarden_run_cleaning", "state=\"done\"")], "1")
      << second.err;
}

}  // namespace
}  // namespace cw
