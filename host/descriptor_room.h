// How many more files this process may open at this moment.
#pragma once

#include <cstddef>

namespace cw {

// The descriptors below the open-file limit (RLIMIT_NOFILE) that are not in use now. 0
// when the host cannot say: a caller that sizes its work by it then does the least.
std::size_t free_descriptors();

}  // namespace cw
