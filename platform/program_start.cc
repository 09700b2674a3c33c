#include "platform/program_start.h"

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/dos_error.h"
#include "platform/host_errors.h"

namespace cw {

void start_program_and_wait(const std::string& path, const std::vector<std::string>& arguments,
                            char* const* environment) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = -1;
  // posix_spawn reports exec failures (a missing or non-executable file) as its result.
  const int rc = posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environment);
  if (rc != 0) raise(dos_error_from_errno(rc, HostOperation::kStartProgram));
  // A termination request is not passed on: a terminal's Ctrl+C and a service stop reach
  // the command in its own right, and passing one on as well would make it a second.
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace cw
