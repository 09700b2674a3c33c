// Starting a program: the child gets the default action for the signals that the program
// handles or ignores, no blocked signal, and a start failure is raised, not swallowed.
#include "host/program_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "dos/dos_error.h"
#include "host/termination.h"
#include "test_support.h"

namespace cw {
namespace {

using test::error_of;

// The mask of one "Name:\t<hex>" line of /proc/<pid>/status text.
unsigned long long mask_of(const std::string& status, const std::string& name) {
  const std::size_t at = status.find(name + ":\t");
  if (at == std::string::npos) return ~0ull;
  return std::strtoull(status.c_str() + at + name.size() + 2, nullptr, 16);
}

unsigned long long bit(int signal_number) { return 1ull << (signal_number - 1); }

class ProgramStartTest : public test::TempDrive {};

TEST_F(ProgramStartTest, TheChildGetsDefaultActionsAndNoBlockedSignals) {
  struct sigaction saved[3] = {};
  sigaction(SIGPIPE, nullptr, &saved[0]);
  sigaction(SIGUSR2, nullptr, &saved[1]);
  sigaction(SIGINT, nullptr, &saved[2]);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGUSR2, SIG_IGN);  // given to the program ignored: handed on as it was
  install_termination_handlers();
  const std::string out = host("status.txt").string();
  const int saved_stdout = dup(STDOUT_FILENO);
  const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  dup2(file, STDOUT_FILENO);
  ::close(file);
  start_program_and_wait("/bin/cat", {"/proc/self/status"}, environ);
  dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  sigaction(SIGPIPE, &saved[0], nullptr);
  sigaction(SIGUSR2, &saved[1], nullptr);
  for (int signal_number : kTerminationSignals) sigaction(signal_number, &saved[2], nullptr);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  const std::string status = text.str();
  ASSERT_NE(status.find("SigIgn:"), std::string::npos) << status;
  const unsigned long long ignored = mask_of(status, "SigIgn");
  EXPECT_EQ(ignored & bit(SIGPIPE), 0u);
  for (int signal_number : kTerminationSignals) EXPECT_EQ(ignored & bit(signal_number), 0u);
  EXPECT_NE(ignored & bit(SIGUSR2), 0u);
  EXPECT_EQ(mask_of(status, "SigBlk"), 0u);
}

TEST_F(ProgramStartTest, AFileThatCannotBeStartedRaisesFive) {
  write_file("plain.txt", "not a program");
  for (const std::string& path :
       {host("missing").string(), host("plain.txt").string(), root().string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_of([&] { start_program_and_wait(path, {}, environ); }),
              err::kIllegalFunctionCall);
  }
  // The process is left with no signal blocked after a failed start either.
  sigset_t now;
  sigprocmask(SIG_SETMASK, nullptr, &now);
  EXPECT_EQ(sigismember(&now, SIGINT), 0);
}

}  // namespace
}  // namespace cw
