// The interpreter's built-in commands, looked up by their command word.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell_context.h"

namespace cw {

using BuiltinFunction = void (*)(const std::vector<std::string>& arguments, ShellContext& context);

struct Builtin {
  std::string_view name;  // upper case
  BuiltinFunction run;
};

std::span<const Builtin> builtins();

// The built-in for an upper-cased command word, or nullptr.
const Builtin* find_builtin(std::string_view command);

// DIR [path]: lists a directory in the layout that the index rebuild cuts at fixed columns.
void run_dir(const std::vector<std::string>& arguments, ShellContext& context);
// DELTREE /Y path: removes a directory tree without following links or asking.
void run_deltree(const std::vector<std::string>& arguments, ShellContext& context);

}  // namespace cw
