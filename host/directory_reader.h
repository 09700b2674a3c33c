// Reading the entries of a host directory: the one directory-reading loop of the platform.
#pragma once

#include <dirent.h>

#include <memory>
#include <string_view>

#include "host/unique_fd.h"

namespace cw {

// The entries of the directory open at a descriptor, "." and ".." left out. It reads on a
// descriptor of its own, so the caller's descriptor and its position are left alone.
// Failures raise the DOS error that the host's errno maps to for reading a directory.
//
// It reads with getdents64 into a buffer of its own rather than through opendir: a read of
// a small directory is then its open, its reads and its close, without the status and
// descriptor-flag calls that fdopendir makes. The interpreter reads a few small
// directories at every start.
class DirectoryReader {
 public:
  explicit DirectoryReader(int dir_fd);
  ~DirectoryReader();
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // The next entry, or nullptr after the last. Valid up to the next call.
  const dirent64* next();
  // Starts again from the first entry.
  void rewind();
  // The descriptor that is read: for the *at() calls that look at an entry.
  int fd() const { return fd_.get(); }

 private:
  static constexpr std::size_t kBufferSize = 32 * 1024;

  UniqueFd fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace cw
