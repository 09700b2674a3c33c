// How many more processes the user who runs may start at this moment.
#pragma once

#include <cstddef>

namespace cw {

// The room below RLIMIT_NPROC: the limit less the processes and threads that the user's
// real user id holds now, as /proc shows them. Large when there is no limit (or the run has
// the privilege that the limit does not bind), 0 when the host cannot say: a caller that
// sizes its work by it then does the least.
std::size_t processes_to_spare();

}  // namespace cw
