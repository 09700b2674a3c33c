// Whether a run may work on its temp folder at all, asked once before anything is deleted
// or recorded; the folder it may work on is pinned then, for the whole run.
#pragma once

#include <optional>
#include <string>

#include "drives/host_tree.h"
#include "phases/run_command.h"
#include "phases/temp_folder.h"

namespace cw {

// Why the run must not work on `folder`, or nullopt when it may. The folder that the scope
// guard examined is the one the whole run works in: it is pinned into `folder` (when it is
// there), the tree keeps it open, and `run_command` hands its pins to every command it
// starts from here on, which must find these very folders.
std::optional<std::string> admit_temp_folder(HostTree& tree, RunCommand& run_command,
                                             TempFolder& folder);

}  // namespace cw
