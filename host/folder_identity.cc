/*
 * Takes a folder's identity from an entry's status and compares identities, matches() by way of
 * same_folder().
 */
#include "host/folder_identity.h"

namespace cw {

FolderIdentity FolderIdentity::of(const EntryStatus& status) {
  if (!status.has_birth_time) return {status.device, status.inode};
  return {status.device, status.inode, status.born};
}

bool FolderIdentity::same_folder(const FolderIdentity& other) const {
  if (device != other.device || inode != other.inode) return false;
  // Not transitive: two identities with different births both match one that has none.
  if (!born || !other.born) return true;
  return born->tv_sec == other.born->tv_sec && born->tv_nsec == other.born->tv_nsec;
}

bool FolderIdentity::matches(const EntryStatus& status) const { return same_folder(of(status)); }

}  // namespace cw
