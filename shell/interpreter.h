// Runs one command line: the redirection first, then the built-in that the command word
// names. No host shell is ever involved.
#pragma once

#include <string_view>

#include "file_services/tree_removal.h"

namespace cw {

// What a caller may watch while a command runs. The interpreter's own main() passes none;
// tests pass a hook to change the tree at the moment DELTREE is about to enter a directory.
struct ShellHooks {
  EnterHook before_entering;
};

// Runs `line` with its output on `standard_output` unless the line redirects it. Every
// failure ends as an indented message on the output; nothing is thrown.
void run_command_line(std::string_view line, int standard_output, const ShellHooks& hooks = {});

}  // namespace cw
