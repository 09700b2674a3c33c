#include "phases/folder_admission.h"

#include "dos/dos_error.h"
#include "drives/folder_pins.h"
#include "drives/host_folder_walk.h"
#include "safety/scope_guard.h"

namespace cw {

std::optional<std::string> admit_temp_folder(HostTree& tree, RunCommand& run_command,
                                             TempFolder& folder) {
  // The temp folder may be a mount point of its own, or lie on one below its drive's root.
  tree.cross_file_systems_on_way_to_folder(folder.dos_path);
  if (std::optional<std::string> why = temp_folder_refusal(
          folder.dos_path, tree, run_command.interpreter_host_path().value_or("")))
    return why;
  FolderPins pins;
  try {
    folder.pinned = pin_temp_folder(tree, folder.dos_path, pins);
  } catch (const RefusedWay& refused) {
    return refused.why();
  } catch (const DosError& failure) {
    return cannot_find_out("what the folder is", failure.host_errno());
  }
  run_command.set_pins(pins.text());
  return std::nullopt;
}

}  // namespace cw
