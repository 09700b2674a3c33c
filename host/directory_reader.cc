/*
 * Hands out directory entries one at a time from a buffer that is refilled by getdents64 once
 * position_ reaches filled_, both starting at 0 so that the first call reads.
 */
#include "host/directory_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "host/host_calls.h"
#include "host/host_errors.h"

namespace cw {

DirectoryReader::DirectoryReader(int dir_fd)
    : fd_(host_openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      read_fd_(fd_.get()),
      buffer_(new char[kBufferSize]) {
  if (!fd_.valid()) raise_host_error(errno, HostOperation::kReadDirectory);
}

DirectoryReader::DirectoryReader(int dir_fd, OnItsOwnPosition)
    : read_fd_(dir_fd), buffer_(new char[kBufferSize]) {}

DirectoryReader::~DirectoryReader() = default;

const dirent64* DirectoryReader::next() {
  for (;;) {
    if (position_ >= filled_) {
      const ssize_t read = getdents64(read_fd_, buffer_.get(), kBufferSize);
      if (read < 0) {
        if (errno == EINTR) continue;
        raise_host_error(errno, HostOperation::kReadDirectory);
      }
      if (read == 0) return nullptr;
      position_ = 0;
      filled_ = static_cast<std::size_t>(read);
    }
    const auto* entry = reinterpret_cast<const dirent64*>(buffer_.get() + position_);
    // Records differ in length, so only d_reclen leads to the next one. Stepping on before the
    // name is checked also gets past "." and "..".
    position_ += entry->d_reclen;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return entry;
  }
}

void DirectoryReader::rewind() {
  if (lseek(read_fd_, 0, SEEK_SET) < 0) raise_host_error(errno, HostOperation::kReadDirectory);
  // Drops what is still buffered; otherwise those entries would come out before the ones from the
  // start.
  position_ = 0;
  filled_ = 0;
}

}  // namespace cw
