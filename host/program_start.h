// Starting a host program and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace cw {

// Starts `path` with `arguments` (argv[1] on) and `environment` (a copy is handed on) and
// waits for it to end; its exit status is not looked at. Raises 7 when the host has too
// little memory to start it and 5 for every other start failure.
void start_program_and_wait(const std::string& path, const std::vector<std::string>& arguments,
                            char* const* environment);

}  // namespace cw
