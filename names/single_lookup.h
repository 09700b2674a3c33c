// One DOS name looked up in a host directory without indexing every entry.
//
// For a caller that asks a directory for a single name (the interpreter, started once per
// command, resolving the few components of one path) indexing the whole directory costs
// memory for every entry just to answer one question. This indexes only the entries that
// can bear the name asked for (and their case twins), so the answer is the one of the
// whole directory's DirectoryIndex: case twins are reachable only by their aliases, and a
// DOS name that two entries share finds nothing.
#pragma once

#include <optional>
#include <string_view>

#include "names/directory_index.h"

namespace cw {

// The entry of the directory open at `dir_fd` (not consumed, its position unchanged) whose
// DOS name equals `dos_name` (compared without regard to letter case), or nullopt when
// there is none or it is ambiguous. The entry is never marked ambiguous or removed.
// Raises by errno when the directory cannot be read.
std::optional<IndexedEntry> find_single(int dir_fd, std::string_view dos_name);

}  // namespace cw
