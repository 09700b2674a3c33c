#include "host/file_system_room.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace cw {

std::optional<FileSystemRoom> file_system_room(int fd) {
  struct statvfs fs {};
  if (fstatvfs(fd, &fs) != 0) return std::nullopt;
  FileSystemRoom room;
  room.block = fs.f_frsize ? fs.f_frsize : fs.f_bsize ? fs.f_bsize : 4096;
  // Root may use the blocks and inodes that the file system keeps back from others.
  const bool root = geteuid() == 0;
  room.free_bytes = (root ? fs.f_bfree : fs.f_bavail) * room.block;
  room.counts_inodes = fs.f_files > 0;
  room.free_inodes = root ? fs.f_ffree : fs.f_favail;
  room.read_only = (fs.f_flag & ST_RDONLY) != 0;
  return room;
}

int write_refusal(int fd) { return faccessat(fd, ".", W_OK, AT_EACCESS) == 0 ? 0 : errno; }

}  // namespace cw
