/*
 * Moves bytes between a descriptor and the line-file code, raising host failures as DOS errors;
 * the sink's first failed write makes it refuse every later one.
 */
#include "host/fd_stream.h"

#include <unistd.h>

#include <cerrno>

#include "dos/dos_error.h"
#include "host/entry_status.h"
#include "host/host_errors.h"

namespace cw {

std::size_t FdSource::read(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, capacity);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) raise_host_error(errno, HostOperation::kRead);
  }
}

void FdSink::write(const char* bytes, std::size_t size) {
  if (failed_) raise(err::kDiskFull);
  const off_t start = ::lseek(fd_, 0, SEEK_CUR);  // -1 where the descriptor cannot seek
  while (size > 0) {
    const ssize_t count = ::write(fd_, bytes, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // Saved before take_back(), whose own host calls can overwrite errno.
      const int error = count < 0 ? errno : ENOSPC;  // taking nothing: it will not take more
      failed_ = true;
      take_back(start);
      raise_host_error(error, HostOperation::kWrite);
    }
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
}

void FdSink::take_back(off_t offset) {
  if (offset < 0) return;
  const std::optional<EntryStatus> status = status_of(fd_, "");
  if (!status || !status->is_regular()) return;
  // Cutting the file does not move its offset; left past the new end, it would make a later write
  // leave a gap of zeros.
  if (::ftruncate(fd_, offset) == 0) ::lseek(fd_, offset, SEEK_SET);
}

}  // namespace cw
