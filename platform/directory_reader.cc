/*
 * Turns the host's directory stream into calls that yield an entry, nullptr at the end, or a
 * raised error.
 */
#include "platform/directory_reader.h"

#include <errno.h>
#include <fcntl.h>

#include "platform/host_errors.h"
#include "platform/unique_fd.h"

namespace cw {

DirectoryReader::DirectoryReader(int dir_fd) {
  // Opening "." gives a separate read position; dup() would share the caller's.
  UniqueFd own(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own.valid()) raise_host_error(errno, HostOperation::kReadDirectory);
  dir_ = fdopendir(own.get());
  if (!dir_) raise_host_error(errno, HostOperation::kReadDirectory);
  // From here closedir() closes the descriptor; were `own` to keep it, it would be closed twice.
  own.release();
}

DirectoryReader::~DirectoryReader() { closedir(dir_); }

const dirent* DirectoryReader::next() {
  for (;;) {
    // readdir() returns null both at the end and on failure; only a changed errno tells them
    // apart.
    errno = 0;
    const dirent* entry = readdir(dir_);
    if (!entry) {
      if (errno != 0) raise_host_error(errno, HostOperation::kReadDirectory);
      return nullptr;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return entry;
  }
}

void DirectoryReader::rewind() { rewinddir(dir_); }

int DirectoryReader::fd() const { return dirfd(dir_); }

}  // namespace cw
