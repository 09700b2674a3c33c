/*
 * Maps an upper-case command word to its function by an exact, case-sensitive search through a
 * constant table.
 */
#include "shell/builtins.h"

namespace cw {
namespace {

constexpr Builtin kBuiltins[] = {
    {"DELTREE", run_deltree},
    {"DIR", run_dir},
};

}  // namespace

std::span<const Builtin> builtins() { return kBuiltins; }

const Builtin* find_builtin(std::string_view command) {
  for (const Builtin& builtin : kBuiltins)
    if (builtin.name == command) return &builtin;
  return nullptr;
}

}  // namespace cw
