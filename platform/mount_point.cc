/*
 * Asks statx for the mount-root attribute of one entry.
 */
#include "platform/mount_point.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace cw {

bool is_mount_root(int dir_fd, const char* name) {
  struct statx st {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
  if (statx(dir_fd, name, flags, STATX_TYPE, &st) != 0) return false;
  // A clear mask bit means the attribute is not reported, hence false.
  return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
         (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

}  // namespace cw
