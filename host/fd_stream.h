// Byte streams over a POSIX file descriptor, for line files and standard output.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "dos/line_format.h"

namespace cw {

// Reads from a descriptor that it does not own.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  // Retries when interrupted by a signal; a host error raises its DOS number for a read.
  std::size_t read(char* buffer, std::size_t capacity) override;

 private:
  int fd_;
};

// Writes to a descriptor that it does not own, and stops at its first failure.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  // Writes until every byte is out, retrying when interrupted by a signal. Raises 61 when
  // the host takes no more bytes (no space, quota, or a write that makes no progress),
  // and otherwise the host error's DOS number for a write. On a failure, a regular file
  // is cut back to where this call began, so that a torn last piece never stays; every
  // later call then raises 61 without writing.
  void write(const char* bytes, std::size_t size) override;

 private:
  // Cuts the file back to `offset`, where the failed call began; best effort, for a file
  // that can be cut (not a pipe or a terminal).
  void take_back(off_t offset);

  int fd_;
  bool failed_ = false;
};

}  // namespace cw
