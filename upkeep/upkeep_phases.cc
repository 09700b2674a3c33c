/*
 * Binds the three passes to one upkeep_ object, from which settings takes just the files, while
 * each call brings its own error policy.
 */
#include "upkeep/upkeep_phases.h"

#include "upkeep/settings_phase.h"

namespace cw {

std::string UpkeepPhases::settings(ErrorPolicy& policy) {
  return settings_phase(upkeep_.files, policy);
}

void UpkeepPhases::purge(ErrorPolicy& policy, const std::string& temp_directory) {
  purge_pass(upkeep_, policy, temp_directory);
}

void UpkeepPhases::rebuild_index(ErrorPolicy& policy, const std::string& temp_directory) {
  index_rebuild(upkeep_, policy, temp_directory);
}

}  // namespace cw
