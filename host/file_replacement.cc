#include "host/file_replacement.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host_calls.h"
#include "host/unique_fd.h"

namespace cw {
namespace {

// Every byte of `bytes` to `fd`, through the host-call table; false with errno set when the
// host refuses (a full disk: ENOSPC, a file size limit: EFBIG).
bool write_every_byte(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = host_write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      if (written == 0) errno = ENOSPC;
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view replacement_step_words(ReplacementStep step) {
  switch (step) {
    case ReplacementStep::kCreate:
      return "its new file cannot be created";
    case ReplacementStep::kWrite:
      return "its new file cannot be written";
    case ReplacementStep::kSync:
      return "its new file cannot be synced to the disk";
    case ReplacementStep::kRename:
      return "its new file cannot be renamed over it";
  }
  return "it cannot be replaced";
}

std::string replacement_temporary_name(std::string_view name) {
  return (name.starts_with('.') ? "" : ".") + std::string(name) + ".new-" +
         std::to_string(getpid());
}

std::optional<ReplacementFailure> replace_file(int dir_fd, const std::string& name,
                                               std::string_view bytes, mode_t mode, Umask umask) {
  const std::string temporary = replacement_temporary_name(name);
  UniqueFd fd(host_openat(dir_fd, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return ReplacementFailure{ReplacementStep::kCreate, errno};
  auto fail = [&](ReplacementStep step) {
    const int error = errno;
    fd.reset();
    unlinkat(dir_fd, temporary.c_str(), 0);
    return ReplacementFailure{step, error};
  };
  if (umask == Umask::kIgnored && fchmod(fd.get(), mode) != 0)
    return fail(ReplacementStep::kCreate);
  if (!write_every_byte(fd.get(), bytes)) return fail(ReplacementStep::kWrite);
  // A crash after the rename must find the new bytes, not an empty file, under the name.
  if (host_fsync(fd.get()) != 0) return fail(ReplacementStep::kSync);
  fd.reset();
  if (host_renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0)
    return fail(ReplacementStep::kRename);
  // The rename reaches the disk with the folder; should that fail, the old file comes back
  // after a crash, whole.
  fsync(dir_fd);
  return std::nullopt;
}

}  // namespace cw
