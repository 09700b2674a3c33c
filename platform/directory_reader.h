// Reading the entries of a host directory: the one readdir loop of the platform.
#pragma once

#include <dirent.h>

#include <string_view>

namespace cw {

// The entries of the directory open at a descriptor, "." and ".." left out. It reads on a
// descriptor of its own, so the caller's descriptor and its position are left alone.
// Failures raise the DOS error that the host's errno maps to for reading a directory.
class DirectoryReader {
 public:
  explicit DirectoryReader(int dir_fd);
  ~DirectoryReader();
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // The next entry, or nullptr after the last. Valid up to the next call.
  const dirent* next();
  // Starts again from the first entry.
  void rewind();
  // The descriptor that is read: for the *at() calls that look at an entry.
  int fd() const;

 private:
  DIR* dir_ = nullptr;
};

}  // namespace cw
