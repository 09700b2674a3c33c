/*
 * Turns an environment variable's text into a descriptor number, refusing it unless it is open.
 */
#include "host/inherited_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

namespace cw {

int descriptor_number(const char* text) {
  if (!text || !*text) return -1;
  int fd = -1;
  const char* end = text + std::char_traits<char>::length(text);
  const auto [at, error] = std::from_chars(text, end, fd);
  // "7x" stops before the x and fails; "-5" parses whole but is too low.
  if (error != std::errc() || at != end || fd <= STDERR_FILENO) return -1;
  return fd;
}

int descriptor_from_environment(const char* variable) {
  const int fd = descriptor_number(std::getenv(variable));
  return fd < 0 || fcntl(fd, F_GETFD) == -1 ? -1 : fd;
}

}  // namespace cw
