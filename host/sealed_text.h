// A text handed to child processes in a file in memory: written once, sealed against any
// change, and inherited across exec with its descriptor number in an environment variable.
// Unlike the environment it has no length limit of its own, and unlike a file on a drive
// it has no name that anyone could replace.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/unique_fd.h"

namespace cw {

// A sealed file in memory holding `text`, which child processes inherit (no close-on-exec);
// an invalid descriptor, with errno set, when the host cannot make one.
UniqueFd sealed_text_file(const char* name, std::string_view text);

struct InheritedText {
  bool named = false;               // the variable is set
  std::optional<std::string> text;  // its file's text; none when it cannot be read
};

// The text of the sealed file whose descriptor `variable` names. A number that names no
// descriptor, a file that is not sealed against writes or holds more than `most` bytes, or
// a read that fails, gives no text.
InheritedText inherited_text(const char* variable, std::size_t most);

}  // namespace cw
