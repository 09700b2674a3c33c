/*
 * Scans the block up to its null pointer and returns a pointer into the matching string, valid
 * only while that string stays unchanged.
 */
#include "host/environment_value.h"

extern char** environ;

namespace cw {

const char* environment_value(char* const* environment, std::string_view name) {
  for (char* const* entry = environment ? environment : environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=')
      return *entry + name.size() + 1;
  }
  return nullptr;
}

}  // namespace cw
