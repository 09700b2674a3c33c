// What the file system of a folder holds free, and whether this process may write there.
#pragma once

#include <cstdint>
#include <optional>

namespace cw {

struct FileSystemRoom {
  std::uint64_t block = 4096;     // the unit that files are allocated in
  std::uint64_t free_bytes = 0;   // what this process may fill: root also the reserve
  bool counts_inodes = false;     // the file system has a fixed number of inodes
  std::uint64_t free_inodes = 0;  // of them, what this process may take
  bool read_only = false;         // mounted read-only
};

// The room of the file system of the folder open at `fd`; none when the host cannot say.
std::optional<FileSystemRoom> file_system_room(int fd);

// 0 when this process may make entries in the folder open at `fd`, else the host's errno
// (EROFS for a read-only file system).
int write_refusal(int fd);

}  // namespace cw
