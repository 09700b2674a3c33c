/*
 * Carries a text across exec in an anonymous memory file. One side fills and seals it; the other
 * finds its descriptor through an environment variable, checks type, size and seals, then reads it
 * whole. Both use the same seal set, so the reader accepts only a file whose content is final.
 */
#include "host/sealed_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "host/fd_line_output.h"
#include "host/inherited_descriptor.h"

namespace cw {
namespace {

constexpr int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

}  // namespace

UniqueFd sealed_text_file(const char* name, std::string_view text) {
  UniqueFd fd(memfd_create(name, MFD_ALLOW_SEALING));
  if (!fd.valid()) return fd;
  // The seals come last, since F_SEAL_WRITE would refuse the write itself.
  if (!write_all_at(fd.get(), text, 0) || fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0) {
    const int error = errno == 0 ? EIO : errno;
    fd.reset();
    errno = error;
  }
  return fd;
}

InheritedText inherited_text(const char* variable, std::size_t most) {
  InheritedText inherited;
  const char* value = std::getenv(variable);
  if (!value) return inherited;
  inherited.named = true;
  const int fd = descriptor_from_environment(variable);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > most)
    return inherited;
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kSeals) != kSeals) return inherited;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    // Reads at explicit offsets, because an inherited descriptor shares its file position with the
    // other processes that hold it.
    const ssize_t got = pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return inherited;
    done += static_cast<std::size_t>(got);
  }
  inherited.text = std::move(text);
  return inherited;
}

}  // namespace cw
