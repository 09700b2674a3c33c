// The interpreter stand-in that the terminal tests hold a run with: it waits until its test
// releases it, never past its deadline, and its test ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "interpreter_hold.h"
#include "test_processes.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

class InterpreterHoldTest : public test::TempDrive {
 protected:
  // Starts HOLD.COM apart from the test, as the program in a tmux pane does, and returns
  // its process id once it has written it (0 if it never does).
  pid_t start_apart() {
    const std::string line = "'" + host("HOLD.COM").string() + "' </dev/null >/dev/null 2>&1 &";
    if (std::system(line.c_str()) != 0) return 0;
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(host("HOLD.PIDS"));
      pid_t pid = 0;
      for (pid_t next = 0; in >> next;) pid = next;
      if (pid > started_) return started_ = pid;
      std::this_thread::sleep_for(milliseconds(25));
    }
    return 0;
  }
  // Waits up to `limit` for `pid` to end by itself; true if it did.
  static bool ends_within(pid_t pid, steady_clock::duration limit) {
    const auto deadline = steady_clock::now() + limit;
    while (test::process_running(pid)) {
      if (steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
  }

  pid_t started_ = 0;
};

TEST_F(InterpreterHoldTest, ANeverReleasedStandInGivesUpAtItsDeadline) {
  test::InterpreterHold::Options options;
  options.deadline = seconds(1);
  test::InterpreterHold hold(root(), options);
  const auto began = steady_clock::now();
  const pid_t pid = start_apart();
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_TRUE(test::process_running(pid)) << "gave up before its deadline";
  EXPECT_TRUE(ends_within(pid, seconds(20))) << "still waiting 20 s past a 1 s deadline";
  EXPECT_GE(steady_clock::now() - began, seconds(1));
}

TEST_F(InterpreterHoldTest, ItsTestEndsEveryStartAndHoldsTheNextOnes) {
  test::InterpreterHold::Options options;
  options.ignores_requests = true;
  test::InterpreterHold hold(root(), options);
  const pid_t first = start_apart();
  const pid_t second = start_apart();
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_TRUE(hold.hold_next());
  EXPECT_FALSE(test::process_running(first));
  EXPECT_FALSE(test::process_running(second));
  // The next start waits again, until the test ends it.
  const pid_t third = start_apart();
  ASSERT_GT(third, 0);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(test::process_running(third));
  EXPECT_TRUE(hold.end());
  EXPECT_FALSE(test::process_running(third));
}

}  // namespace
}  // namespace cw
