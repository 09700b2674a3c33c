// The system's own folders, which no run cleans however the settings name them: the root,
// the folders of the file-system hierarchy itself (/etc, /usr, /var, ... and each folder
// directly in /usr and /var), and any user's home folder itself. A slip that maps a drive
// onto one of them would otherwise empty it one run later. A folder below them
// (/srv/scratch, /var/cache/app/tmp, ~/scratch) is fine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/entry_status.h"
#include "host/user_homes.h"

namespace cw {

// Why the folder at `canonical_path` (absolute, no "." or ".." or link in it) is one that
// must never be cleaned, or nullopt when it may be.
std::optional<std::string> system_folder_reason(std::string_view canonical_path,
                                                const std::vector<UserHome>& homes);

// Why the folder open at `folder_fd` (status `folder`, reached by `host_path`) is one of
// the system's own folders: by the path the kernel gives for it, and by identity with each
// folder of the hierarchy, so that a bind mount or a link elsewhere does not hide one; a
// home folder also by `host_path`, which the database may spell through a link.
// A path that cannot be found out refuses.
std::optional<std::string> system_folder_refusal(int folder_fd, const EntryStatus& folder,
                                                 const std::string& host_path);

}  // namespace cw
