#include "host/program_start.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos_error.h"
#include "host/host_errors.h"
#include "host/termination.h"

namespace cw {

pid_t start_program(const std::string& path, const std::vector<std::string>& arguments,
                    char* const* environment, int handed_fd) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // The child starts with the default action for the termination signals, which the program
  // handles, and for SIGPIPE, which it ignores (an ignored signal would stay ignored across
  // the exec). SIGXFSZ, which the program ignores too, stays ignored: a file that may grow
  // no further is a failed write in the command as well. Every other signal keeps what the
  // program was given. vfork + execve: the child borrows the program's memory until the
  // exec, so every signal stays blocked in it until its handlers are reset, and a handler of
  // the program never runs in the child. posix_spawn would ask the host about each of the
  // 64 signals in the child instead, most of the cost of a start.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  volatile int exec_errno = 0;  // written by the child, which shares this memory
  const pid_t child = vfork();
  if (child == 0) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number : kTerminationSignals)
      sigaction(signal_number, &default_action, nullptr);
    sigaction(SIGPIPE, &default_action, nullptr);
    // The child has a table of descriptors of its own: clearing the flag here leaves the
    // program's copy, and every other child's, closed on exec.
    if (handed_fd >= 0) fcntl(handed_fd, F_SETFD, 0);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    execve(path.c_str(), argv.data(), environment);
    exec_errno = errno;
    _exit(127);
  }
  const int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  const int rc = child < 0 ? fork_errno : exec_errno;
  if (child > 0 && rc != 0) {
    // The start failed (a missing or non-executable file): collect the child that tried.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (rc != 0) raise(dos_error_from_errno(rc, HostOperation::kStartProgram));
  return child;
}

void wait_for_program(pid_t child) {
  // A termination request is not passed on: a terminal's Ctrl+C and a service stop reach
  // the command in its own right, and passing one on as well would make it a second.
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void start_program_and_wait(const std::string& path, const std::vector<std::string>& arguments,
                            char* const* environment) {
  wait_for_program(start_program(path, arguments, environment));
}

}  // namespace cw
