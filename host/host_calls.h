// The host calls by which the platform looks at entries and opens folders, in one table.
//
// Every status, folder open and link read that a guard relies on goes through this table,
// so that a test can make any of them fail with any errno and watch the guard refuse, and
// so do the clocks that the newcomer rule reads, so that a test can step them, and the
// writes, syncs and renames of a file replaced whole, so that a test can fill the disk. The table
// holds the real calls; tests replace entries for a while (HostCallFault in
// tests/host_call_fault.h) and put them back.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <ctime>

namespace cw {

struct HostCalls {
  int (*openat)(int dir_fd, const char* path, int flags, mode_t mode);
  int (*statx)(int dir_fd, const char* path, int flags, unsigned int mask, struct statx* out);
  ssize_t (*readlinkat)(int dir_fd, const char* path, char* buffer, size_t size);
  int (*clock_gettime)(clockid_t clock, timespec* now);
  // A folder `path` below `dir_fd` opened in one call that follows no symbolic link, crosses
  // no mount and never climbs above `dir_fd` (openat2 with RESOLVE_BENEATH,
  // RESOLVE_NO_SYMLINKS, RESOLVE_NO_XDEV); -1 with errno set, ENOSYS where the kernel has
  // no openat2.
  int (*open_beneath)(int dir_fd, const char* path);
  ssize_t (*write)(int fd, const void* bytes, size_t size);
  int (*fsync)(int fd);
  int (*renameat)(int from_dir_fd, const char* from, int to_dir_fd, const char* to);
  // What file system the descriptor lies on: /proc is read only when it is a procfs.
  int (*fstatfs)(int fd, struct statfs* out);
};

// The table in use.
HostCalls& host_calls();
// The real calls.
const HostCalls& real_host_calls();

inline int host_openat(int dir_fd, const char* path, int flags, mode_t mode = 0) {
  return host_calls().openat(dir_fd, path, flags, mode);
}
inline int host_statx(int dir_fd, const char* path, int flags, unsigned int mask,
                      struct statx* out) {
  return host_calls().statx(dir_fd, path, flags, mask, out);
}
inline int host_open_beneath(int dir_fd, const char* path) {
  return host_calls().open_beneath(dir_fd, path);
}
inline int host_fstatfs(int fd, struct statfs* out) { return host_calls().fstatfs(fd, out); }
inline ssize_t host_readlinkat(int dir_fd, const char* path, char* buffer, size_t size) {
  return host_calls().readlinkat(dir_fd, path, buffer, size);
}

inline ssize_t host_write(int fd, const void* bytes, size_t size) {
  return host_calls().write(fd, bytes, size);
}
inline int host_fsync(int fd) { return host_calls().fsync(fd); }
inline int host_renameat(int from_dir_fd, const char* from, int to_dir_fd, const char* to) {
  return host_calls().renameat(from_dir_fd, from, to_dir_fd, to);
}

// The clock `clock` now; a clock that cannot be read reads as zero.
inline timespec host_clock(clockid_t clock) {
  timespec now{};
  if (host_calls().clock_gettime(clock, &now) != 0) now = {};
  return now;
}

}  // namespace cw
