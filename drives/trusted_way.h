// Whether a program that a run starts is one that nobody but root and the user who runs
// can have put there or changed: the run would otherwise execute, with the runner's rights
// (root's, for a service), whatever another user left in its place.
//
// Every entry on the way is asked, from "/" down, through every link on the way and the
// links' targets (the walk of host_folder_walk.h): each must belong to root or to the
// runner, and no other user may write it. A folder that others may write counts only when
// it is sticky (as /tmp is), since nobody else can then replace what it holds; what it
// holds must still belong to root or the runner. A link's own mode means nothing (nobody
// writes a link); its folder's does.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "host/entry_status.h"

namespace cw {

// Why the entry with `status` at `path` is not one that only root and `runner` can have
// made or changed, in the log's words; nullopt when it is. A group may write it only when
// the group is the owner's alone: it has one member, the owner, and the entry carries no
// access control list (whose named entries the group bits would then only bound).
std::optional<std::string> entry_distrust(const EntryStatus& status, const std::string& path,
                                          uid_t runner);

// Why the file or folder at `host_path` may not be trusted by `runner` (an entry on the way
// that entry_distrust refuses, an unsafe transition, or a way the host cannot walk), or
// nullopt when it may.
std::optional<std::string> untrusted_way(const std::string& host_path, uid_t runner);

}  // namespace cw
