/*
 * Wraps the host calls in plain functions and fills two tables with them: a constant one, and a
 * mutable copy that host_calls() hands out by reference. Replacing an entry of the copy redirects
 * the matching host_ wrapper for the whole process, and no lock guards it, so entries must change
 * only while no other thread calls through them.
 */
#include "host/host_calls.h"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace cw {
namespace {

int real_openat(int dir_fd, const char* path, int flags, mode_t mode) {
  return ::openat(dir_fd, path, flags, mode);
}
int real_statx(int dir_fd, const char* path, int flags, unsigned int mask, struct statx* out) {
  return ::statx(dir_fd, path, flags, mask, out);
}
ssize_t real_readlinkat(int dir_fd, const char* path, char* buffer, size_t size) {
  return ::readlinkat(dir_fd, path, buffer, size);
}

int real_clock_gettime(clockid_t clock, timespec* now) { return ::clock_gettime(clock, now); }

int real_open_beneath(int dir_fd, const char* path) {
  // Zeroed because openat2 refuses a nonzero mode when the flags create nothing.
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  return static_cast<int>(::syscall(SYS_openat2, dir_fd, path, &how, sizeof how));
}

ssize_t real_write(int fd, const void* bytes, size_t size) { return ::write(fd, bytes, size); }
int real_fsync(int fd) { return ::fsync(fd); }
int real_renameat(int from_dir_fd, const char* from, int to_dir_fd, const char* to) {
  return ::renameat(from_dir_fd, from, to_dir_fd, to);
}
int real_fstatfs(int fd, struct statfs* out) { return ::fstatfs(fd, out); }

// Filled by position: the order must follow the fields of HostCalls.
constexpr HostCalls kReal{real_openat,        real_statx,        real_readlinkat,
                          real_clock_gettime, real_open_beneath, real_write,
                          real_fsync,         real_renameat,     real_fstatfs};
HostCalls in_use = kReal;

}  // namespace

HostCalls& host_calls() { return in_use; }
const HostCalls& real_host_calls() { return kReal; }

}  // namespace cw
