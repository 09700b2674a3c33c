/*
 * Decides from the type byte where it can, which spares a call to the host for each entry.
 */
#include "host/entry_kind.h"

#include <dirent.h>

#include "host/entry_status.h"

namespace cw {

EntryKind entry_kind(int dir_fd, const char* name, unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
    case DT_LNK:
      return EntryKind::kFile;
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_UNKNOWN: {
      const std::optional<EntryStatus> status = status_of(dir_fd, name);
      // An entry whose status cannot be had, such as one just removed, is treated as one to leave
      // alone.
      if (!status) return EntryKind::kSystem;
      if (status->is_regular() || status->is_link()) return EntryKind::kFile;
      return status->is_directory() ? EntryKind::kDirectory : EntryKind::kSystem;
    }
    default:
      return EntryKind::kSystem;
  }
}

}  // namespace cw
