// A descriptor that a process inherits from the one that started it, named by number in
// an environment variable.
#pragma once

namespace cw {

// The descriptor number that `text` is in whole, when it is one other than 0, 1 and 2; -1
// otherwise (none, empty, no number, a number with more after it).
int descriptor_number(const char* text);

// The descriptor that `variable` names, when it is set to a number of an open descriptor
// other than 0, 1 and 2; -1 otherwise.
int descriptor_from_environment(const char* variable);

}  // namespace cw
