#include "host/start_gate.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "host/child_environment.h"
#include "host/termination.h"

namespace cw {
namespace {

constexpr char kGo = 'g';

}  // namespace

StartGate StartGate::make() {
  StartGate gate;
  // A socket pair rather than a pipe: "go" to a command that has ended fails with EPIPE
  // without raising SIGPIPE, whatever the caller does with that signal.
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return gate;
  gate.command_end_ = UniqueFd(ends[0]);
  gate.program_end_ = UniqueFd(ends[1]);
  return gate;
}

bool StartGate::go() {
  if (!program_end_.valid()) return false;
  for (;;) {
    if (send(program_end_.get(), &kGo, 1, MSG_NOSIGNAL) == 1) break;
    if (errno != EINTR) {
      program_end_.reset();
      return false;
    }
  }
  program_end_.reset();
  return true;
}

bool wait_at_start_gate() {
  if (!std::getenv(kStartGateVariable)) return true;
  const int fd = ChildEnvironment::read().gate_fd;  // never 0 to 2
  // A gate that was named and cannot be read: doubt does nothing.
  if (fd < 0) return false;
  char said = 0;
  ssize_t got = 0;
  for (;;) {
    got = read(fd, &said, 1);
    if (got >= 0 || errno != EINTR || termination_requested()) break;
  }
  ::close(fd);
  return got == 1 && said == kGo && !termination_requested();
}

}  // namespace cw
