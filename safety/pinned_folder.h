// The run's temp folder as one value, made once when the run starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "drives/folder_pins.h"
#include "drives/host_tree.h"
#include "host/entry_status.h"

namespace cw {

struct PinnedFolder {
  char drive = 'C';
  std::string dos_path;   // as the run takes it, with "\" at the end
  std::string host_path;  // for the log; never used to find the folder
  EntryStatus identity;   // asked of the host through the open folder when it was pinned
  // The open folder, kept by the run's tree for the whole run (the tree never drops a
  // directory): everything the run does in the folder goes through this descriptor.
  HostDirectory* directory = nullptr;
};

// The temp folder `temp_directory` found through `tree`, or nullopt when it is not there;
// raises the tree's failure (RefusedWay among them) for anything else. `pins` gets the
// identities that each command started by the run must find: drive C:'s root and the
// folder's drive root when they could be opened, and the folder when there is one, so that
// a command started without a folder to list still finds the same roots.
std::optional<PinnedFolder> pin_temp_folder(HostTree& tree, std::string_view temp_directory,
                                            FolderPins& pins);

}  // namespace cw
