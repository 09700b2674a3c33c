// The folder a run cleans, as one value that the phases hand on: the DOS path that the
// settings gave, and the open folder that the guards pinned when they let it through.
#pragma once

#include <optional>
#include <string>

#include "safety/pinned_folder.h"

namespace cw {

struct TempFolder {
  std::string dos_path;  // as the run takes it, with "\" at the end
  // The folder the whole run works in, pinned once when the guards admitted it; none
  // before that, when it was refused, or when it was not there then (the run then deletes
  // nothing in it).
  std::optional<PinnedFolder> pinned = std::nullopt;
};

}  // namespace cw
