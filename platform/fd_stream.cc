/*
 * Moves bytes through a descriptor, retrying calls that a signal interrupted and raising other
 * failures as DOS errors.
 */
#include "platform/fd_stream.h"

#include <unistd.h>

#include <cerrno>

#include "platform/dos_error.h"
#include "platform/host_errors.h"

namespace cw {

std::size_t FdSource::read(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, capacity);
    // This may be fewer bytes than `capacity`; 0 is passed on as the end of input.
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) raise_host_error(errno, HostOperation::kRead);
  }
}

void FdSink::write(const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t count = ::write(fd_, bytes, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      raise_host_error(errno, HostOperation::kWrite);
    }
    // A write that takes nothing will not take the rest later either.
    if (count == 0) raise(err::kDiskFull);
    // A write may take only part: 300 of 1000 bytes leaves 700 for the next round.
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
}

}  // namespace cw
