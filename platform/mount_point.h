// Recognising the root of a mount.
#pragma once

namespace cw {

// Whether the entry `name` of the directory open at `dir_fd` (or, for an empty name, that
// directory itself) is the root of a mount. A bind mount of a folder of the same file
// system has the device number of its parent, so comparing devices alone misses it; the
// host's mount-root attribute does not. False where the host cannot tell.
bool is_mount_root(int dir_fd, const char* name);

}  // namespace cw
