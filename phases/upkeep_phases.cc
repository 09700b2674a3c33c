#include "phases/upkeep_phases.h"

#include "phases/settings_phase.h"

namespace cw {

void UpkeepPhases::settings(ErrorPolicy& policy) {
  SettingsFault fault;
  temp_folder_ = TempFolder{settings_phase(upkeep_.files, policy, &fault), std::nullopt};
  if (fault.any()) {
    // A settings file that gave no line says nothing about the folder to clean.
    refused_ = true;
    if (upkeep_.guards) upkeep_.guards->settings_unreadable(fault);
  } else if (upkeep_.guards) {
    if (const std::optional<std::string> why = upkeep_.guards->admit_temp_folder(temp_folder_)) {
      // One line says why, and nothing else about a folder that is never worked on.
      refused_ = true;
      upkeep_.log("the temp folder " + temp_folder_.dos_path + " is refused: " + *why +
                      "; nothing is deleted or recorded",
                  LogEvent::kRefusedFolder);
    } else {
      upkeep_.guards->settings_known(temp_folder_);
    }
  }
}

void UpkeepPhases::purge(ErrorPolicy& policy) {
  if (refused_) return;
  if (!upkeep_.guards) {
    purge_pass(upkeep_, policy, temp_folder_);
    return;
  }
  const std::optional<std::string> why = upkeep_.guards->begin_purge(temp_folder_);
  if (why) upkeep_.log(*why + "; nothing is deleted this run", LogEvent::kHeld);
  try {
    purge_pass(upkeep_, policy, temp_folder_, why.has_value());
  } catch (...) {
    upkeep_.guards->purge_ended();
    throw;
  }
  upkeep_.guards->purge_ended();
}

void UpkeepPhases::rebuild_index(ErrorPolicy& policy) {
  if (!refused_) index_rebuild(upkeep_, policy, temp_folder_);
}

}  // namespace cw
