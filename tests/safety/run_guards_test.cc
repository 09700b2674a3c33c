// One run at a time, and termination requests.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "drives/drive_map.h"
#include "host/termination.h"
#include "safety/drive_lock.h"
#include "test_support.h"

namespace cw {
namespace {

class DriveLockTest : public test::TempDrive {};

TEST_F(DriveLockTest, OneHolderAtATime) {
  const DriveMap drives = DriveMap::from_environment();
  {
    const DriveLock first = DriveLock::take(drives, 'C');
    EXPECT_EQ(first.state(), DriveLock::State::kHeld);
    EXPECT_EQ(DriveLock::take(drives, 'C').state(), DriveLock::State::kBusy);
    // Another process finds it held too.
    const pid_t child = fork();
    if (child == 0) _exit(DriveLock::take(drives, 'C').state() == DriveLock::State::kBusy ? 0 : 1);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(DriveLock::take(drives, 'C').state(), DriveLock::State::kHeld);
  EXPECT_EQ(DriveLock::take(drives, 'Q').state(), DriveLock::State::kNoDrive);
}

TEST_F(DriveLockTest, TheKernelReleasesTheLockOfAProcessThatDied) {
  const DriveMap drives = DriveMap::from_environment();
  // The child says over a pipe when it holds the lock. Probing for it from here instead
  // would race: a probe that finds the lock free holds it for a moment, and a child that
  // tries then finds it busy and never holds it.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const DriveLock held = DriveLock::take(drives, 'C');
    const char state = held.state() == DriveLock::State::kHeld ? 'H' : 'N';
    (void)!write(ends[1], &state, 1);
    if (state == 'H') pause();  // killed while it holds the lock
    _exit(0);
  }
  close(ends[1]);
  char state = 0;
  EXPECT_EQ(read(ends[0], &state, 1), 1);
  close(ends[0]);
  EXPECT_EQ(state, 'H');
  EXPECT_EQ(DriveLock::take(drives, 'C').state(), DriveLock::State::kBusy);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(DriveLock::take(drives, 'C').state(), DriveLock::State::kHeld);
}

// The first request is only noted; the second ends the process with status 0 after writing
// what gives the terminal back.
TEST(Termination, FirstRequestIsNotedSecondEndsAfterRestoring) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(ends[0]);
      install_termination_handlers();
      on_second_request_write(ends[1], "\x1b[?1049l");
      ::raise(signal_number);
      if (!termination_requested()) _exit(3);
      (void)!write(ends[1], "noted;", 6);
      ::raise(signal_number);
      _exit(4);  // never reached
    }
    close(ends[1]);
    std::string seen;
    char buffer[64];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
    close(ends[0]);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << signal_number;
    EXPECT_EQ(WEXITSTATUS(status), 0) << signal_number;
    EXPECT_EQ(seen, "noted;\x1b[?1049l") << signal_number;
  }
}

}  // namespace
}  // namespace cw
