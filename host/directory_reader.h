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
  // Reads `dir_fd` itself, from where its position stands (the first entry of a descriptor
  // just opened), without a descriptor of its own: for a caller that owns the descriptor and
  // reads it nowhere else. It saves the open and the close of each reading; rewind() starts
  // it again from the first entry.
  struct OnItsOwnPosition {};
  DirectoryReader(int dir_fd, OnItsOwnPosition);
  ~DirectoryReader();
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // The next entry, or nullptr after the last. Valid up to the next call.
  const dirent64* next();
  // Starts again from the first entry.
  void rewind();
  // The descriptor that is read: for the *at() calls that look at an entry.
  int fd() const { return read_fd_; }

 private:
  static constexpr std::size_t kBufferSize = 32 * 1024;

  UniqueFd fd_;  // its own descriptor, when it has one
  int read_fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace cw
