/*
 * Turns statx results into the platform's status and uses that status to guard the way into
 * subdirectories. Opening one takes a look by name, an open that refuses links, and a second look
 * through the new descriptor; the identities from both looks must agree. A refusal closes whatever
 * was opened and carries its reason, which path_error_of turns into a DOS error.
 */
#include "host/entry_status.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/sysmacros.h>

#include "dos/dos_error.h"
#include "host/host_calls.h"
#include "host/host_errors.h"

namespace cw {

EntryStatus status_from_statx(const struct statx& st) {
  EntryStatus status;
  status.mode = st.stx_mode;
  status.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  status.inode = st.stx_ino;
  status.size = st.stx_size;
  // statx counts in units of 512 bytes whatever the file system's block size: 8 blocks are 4096
  // bytes.
  status.allocated = st.stx_blocks * 512;
  status.links = st.stx_nlink;
  status.modified = st.stx_mtime.tv_sec;
  status.owner = st.stx_uid;
  status.group = st.stx_gid;
  status.has_birth_time = (st.stx_mask & STATX_BTIME) != 0;
  const statx_timestamp& born = status.has_birth_time ? st.stx_btime : st.stx_ctime;
  status.born = {static_cast<std::time_t>(born.tv_sec), static_cast<long>(born.tv_nsec)};
  status.changed = {static_cast<std::time_t>(st.stx_ctime.tv_sec),
                    static_cast<long>(st.stx_ctime.tv_nsec)};
  // The attribute bit means something only if the mask says it is supported; otherwise the entry
  // counts as no mount root.
  status.mount_root = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                      (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return status;
}

std::optional<EntryStatus> status_of(int dir_fd, const char* name, int* error) {
  struct statx st {};
  // An empty name needs AT_EMPTY_PATH to mean the descriptor itself.
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
  if (host_statx(dir_fd, name, flags,
                 STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME |
                     STATX_NLINK | STATX_BTIME | STATX_CTIME | STATX_UID | STATX_GID,
                 &st) != 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  return status_from_statx(st);
}

bool may_enter(const EntryStatus& entry, dev_t parent_device) {
  return entry.is_directory() && entry.device == parent_device && !entry.mount_root;
}

OpenedSubdirectory open_subdirectory(int parent_fd, dev_t parent_device, const char* name,
                                     const std::function<void()>& before_open,
                                     FileSystems file_systems) {
  auto enterable = [parent_device, file_systems](const EntryStatus& status) {
    return file_systems == FileSystems::kMayCross ? status.is_directory()
                                                  : may_enter(status, parent_device);
  };
  OpenedSubdirectory result;
  auto refuse = [&result](SubdirectoryRefusal why, int host_errno = 0) {
    result.fd.reset();
    result.refusal = why;
    result.host_errno = host_errno;
    return std::move(result);
  };
  int error = 0;
  const std::optional<EntryStatus> seen = status_of(parent_fd, name, &error);
  if (!seen) {
    return refuse(error == ENOENT ? SubdirectoryRefusal::kMissing : SubdirectoryRefusal::kHostError,
                  error);
  }
  // Kept before the checks so that a refusal still tells the caller what was seen.
  result.status = *seen;
  if (!seen->is_directory()) return refuse(SubdirectoryRefusal::kNotDirectory);
  if (!enterable(*seen)) return refuse(SubdirectoryRefusal::kOtherFileSystem);
  if (before_open) before_open();
  result.fd =
      UniqueFd(host_openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!result.fd.valid()) {
    // Saved at once, since closing a descriptor or another call may overwrite errno.
    const int open_errno = errno;
    // The look saw a directory, so a link or non-directory here means the entry was swapped.
    if (open_errno == ELOOP || open_errno == ENOTDIR) return refuse(SubdirectoryRefusal::kChanged);
    if (open_errno == ENOENT) return refuse(SubdirectoryRefusal::kMissing);
    return refuse(SubdirectoryRefusal::kHostError, open_errno);
  }
  // Asks the descriptor, not the name, which could by now lead to something else.
  const std::optional<EntryStatus> opened = status_of(result.fd.get(), "", &error);
  if (!opened) return refuse(SubdirectoryRefusal::kHostError, error);
  if (!opened->same_entry(*seen)) return refuse(SubdirectoryRefusal::kChanged);
  result.status = *opened;
  // Matching device and inode do not settle this: a directory bind-mounted onto itself between the
  // looks keeps both, and only the mount root flag tells.
  if (!enterable(*opened)) return refuse(SubdirectoryRefusal::kOtherFileSystem);
  return result;
}

int path_error_of(const OpenedSubdirectory& result) {
  if (result.refusal == SubdirectoryRefusal::kHostError)
    return dos_error_from_errno(result.host_errno, HostOperation::kOpenDirectory);
  return err::kPathNotFound;
}

}  // namespace cw
