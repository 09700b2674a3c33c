/*
 * Sorts a directory entry into file, directory or system by its d_type, asking the file system
 * only when that is unknown.
 */
#include "platform/entry_kind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace cw {

EntryKind entry_kind(int dir_fd, const char* name, unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
    case DT_LNK:
      return EntryKind::kFile;
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_UNKNOWN: {
      struct stat st;
      // Links are not followed, so they count as files here as under DT_LNK; an entry that cannot
      // be examined counts as system.
      if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kSystem;
      if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return EntryKind::kFile;
      return S_ISDIR(st.st_mode) ? EntryKind::kDirectory : EntryKind::kSystem;
    }
    default:
      return EntryKind::kSystem;
  }
}

}  // namespace cw
