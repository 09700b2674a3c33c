// The log's lines on a descriptor: every line arrives, in order, once the log is flushed or
// gone, and a long run's lines go on while it works instead of all at its end.
#include "host/fd_line_output.h"
#include "log/run_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/unique_fd.h"

namespace cw {
namespace {

class RunLogPipe : public testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    read_end_.reset(ends[0]);
    write_end_.reset(ends[1]);
    // Room for every line of these tests, so that writing never waits for the reader.
    fcntl(write_end_.get(), F_SETPIPE_SZ, 1 << 20);
    // These tests follow info lines through the pipe, which by default gets none.
    setenv(kLogLevelVariable, "info", 1);
  }
  void TearDown() override { unsetenv(kLogLevelVariable); }
  // Everything that has reached the pipe so far.
  std::string arrived() {
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = read(read_end_.get(), buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<std::size_t>(got));
    return out;
  }

  UniqueFd read_end_;
  UniqueFd write_end_;
};

TEST_F(RunLogPipe, LinesArriveInOrderOnFlushAndWhenTheLogGoes) {
  {
    RunLog log(write_end_.get());
    log.line("one");
    log.line("two\x1b[2J");
    log.flush();
    EXPECT_EQ(arrived(), "clearwarden: one\nclearwarden: two?[2J\n");
    log.line("three");
  }
  EXPECT_EQ(arrived(), "clearwarden: three\n");
}

TEST_F(RunLogPipe, AManyLinedRunHandsItsLinesOnWhileItGoes) {
  RunLog log(write_end_.get());
  const std::string text(60, 'x');
  for (int i = 0; i < 1000; ++i) log.line(text);
  const std::string early = arrived();
  // 1,000 lines of 74 bytes: all but the last block have gone without a flush.
  EXPECT_GE(early.size(), 1000u * 74 - 16 * 1024);
  log.flush();
  EXPECT_EQ(early.size() + arrived().size(), 1000u * 74);
}

// A slow run (large files, a slow disk) still shows its lines: a line that comes 200 ms or
// more after the oldest one waiting takes them all on.
TEST_F(RunLogPipe, ASlowRunShowsItsLinesWithoutWaitingForABlock) {
  RunLog log(write_end_.get());
  log.line("slow");
  usleep(250 * 1000);
  log.line("slower");
  EXPECT_EQ(arrived(), "clearwarden: slow\nclearwarden: slower\n");
}

// Which lines each destination gets, by default and as CLEARWARDEN_LOG_LEVEL sets it: a
// plain file or pipe only warnings and errors, so a clean run writes nothing there; the
// journal every line, with its priority; a terminal, after the screen, the warnings and
// errors and the summary.
TEST_F(RunLogPipe, EachDestinationGetsTheLinesOfItsLevel) {
  struct stat st {};
  ASSERT_EQ(fstat(write_end_.get(), &st), 0);
  const std::string journal = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  struct Case {
    const char* level;    // nullptr: unset
    bool journal;         // JOURNAL_STREAM names the pipe
    bool behind_screen;   // the pipe stands for the terminal the screen is drawn on
    LogPriority summary;  // the summary's priority
    std::string expected;
  } cases[] = {
      {nullptr, false, false, LogPriority::kInfo, "clearwarden: W\nclearwarden: E\n"},
      {nullptr, false, false, LogPriority::kError,
       "clearwarden: W\nclearwarden: E\nclearwarden: S\n"},
      {nullptr, true, false, LogPriority::kInfo,
       "<6>clearwarden: I\n<5>clearwarden: N\n<4>clearwarden: W\n<3>clearwarden: E\n"
       "<6>clearwarden: S\n"},
      {nullptr, false, true, LogPriority::kInfo,
       "clearwarden: W\nclearwarden: E\nclearwarden: S\n"},
      {"err", true, false, LogPriority::kWarning, "<3>clearwarden: E\n"},
      {"notice", false, false, LogPriority::kInfo,
       "clearwarden: N\nclearwarden: W\nclearwarden: E\n"},
      {"info", false, false, LogPriority::kInfo,
       "clearwarden: I\nclearwarden: N\nclearwarden: W\nclearwarden: E\nclearwarden: S\n"},
      {"err", false, true, LogPriority::kInfo, "clearwarden: E\n"},
      {"loud", false, false, LogPriority::kInfo,
       "clearwarden: I\nclearwarden: N\nclearwarden: W\nclearwarden: E\nclearwarden: S\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.level ? c.level : "unset") + (c.journal ? " journal" : "") +
                 (c.behind_screen ? " terminal" : ""));
    if (c.level)
      setenv(kLogLevelVariable, c.level, 1);
    else
      unsetenv(kLogLevelVariable);
    if (c.journal)
      setenv("JOURNAL_STREAM", journal.c_str(), 1);
    else
      unsetenv("JOURNAL_STREAM");
    {
      RunLog log(write_end_.get(), !c.behind_screen);
      EXPECT_EQ(log.level_note().empty(), std::string_view(c.level ? c.level : "") != "loud");
      log.line("I", LogPriority::kInfo);
      log.line("N", LogPriority::kNotice);
      log.line("W", LogPriority::kWarning);
      log.line("E", LogPriority::kError);
      log.end("S", c.summary);
    }
    EXPECT_EQ(arrived(), c.expected);
  }
  unsetenv("JOURNAL_STREAM");
}

TEST(RunLog, WritesNothingToDevNullOrWhenDisabled) {
  const UniqueFd null_device(open("/dev/null", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(null_device.valid());
  EXPECT_TRUE(is_null_device(null_device.get()));
  EXPECT_FALSE(RunLog(null_device.get()).enabled());
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const UniqueFd read_end(ends[0]);
  const UniqueFd write_end(ends[1]);
  EXPECT_FALSE(is_null_device(write_end.get()));
  EXPECT_TRUE(RunLog(write_end.get()).enabled());
  EXPECT_FALSE(RunLog(write_end.get(), false).enabled());
}

}  // namespace
}  // namespace cw
