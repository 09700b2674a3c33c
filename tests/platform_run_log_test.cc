// The log's lines on a descriptor: every line arrives, in order, once the log is flushed or
// gone, and a long run's lines go on while it works instead of all at its end.
#include "host/fd_line_output.h"
#include "log/run_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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
  }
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
