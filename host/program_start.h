// Starting a host program and waiting for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cw {

// Starts `path` with `arguments` (argv[1] on) and `environment` (a copy is handed on) and
// returns its process id. `handed_fd`, when not negative, is a descriptor that the program
// inherits although it is marked close-on-exec here: only this child gets it, so that a
// descriptor meant for one child never reaches another. Raises 7 when the host has too
// little memory to start it and 5 for every other start failure.
pid_t start_program(const std::string& path, const std::vector<std::string>& arguments,
                    char* const* environment, int handed_fd = -1);

// Waits for the program `child` to end; its exit status is not looked at.
void wait_for_program(pid_t child);

// start_program(), then wait_for_program().
void start_program_and_wait(const std::string& path, const std::vector<std::string>& arguments,
                            char* const* environment);

}  // namespace cw
