// Runs one command line: the redirection first, then the built-in that the command word
// names. No host shell is ever involved.
#pragma once

#include <string_view>

namespace cw {

// Runs `line` with its output on `standard_output` unless the line redirects it. Every
// failure ends as an indented message on the output; nothing is thrown.
void run_command_line(std::string_view line, int standard_output);

}  // namespace cw
