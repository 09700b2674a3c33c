#include "host/inherited_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

namespace cw {

int descriptor_from_environment(const char* variable) {
  const char* text = std::getenv(variable);
  if (!text || !*text) return -1;
  int fd = -1;
  const char* end = text + std::char_traits<char>::length(text);
  const auto [at, error] = std::from_chars(text, end, fd);
  if (error != std::errc() || at != end || fd <= STDERR_FILENO) return -1;
  return fcntl(fd, F_GETFD) == -1 ? -1 : fd;
}

}  // namespace cw
