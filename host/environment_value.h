// One variable of an environment block, as a program hands it to another.
#pragma once

#include <string_view>

namespace cw {

// The value of the first "NAME=value" string of `environment` (the process's own when
// null), or nullptr when it sets no such variable. An empty value is a value.
const char* environment_value(char* const* environment, std::string_view name);

}  // namespace cw
