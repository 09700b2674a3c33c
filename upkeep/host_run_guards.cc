/*
 * Forwards two guard questions to the platform's functions; an interpreter that cannot be found
 * reaches the folder check as an empty path.
 */
#include "upkeep/host_run_guards.h"

#include "platform/guards.h"
#include "platform/termination.h"

namespace cw {

std::optional<std::string> HostRunGuards::temp_folder_refusal(const std::string& temp_directory) {
  return cw::temp_folder_refusal(temp_directory, tree_,
                                 run_command_.interpreter_host_path().value_or(""));
}

bool HostRunGuards::stop_requested() { return termination_requested(); }

}  // namespace cw
