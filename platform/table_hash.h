// A hash for the in-memory tables of short names, keyed per process.
//
// The names come from a folder that anyone may fill, so the table positions must not be
// predictable: the keys are drawn from the host's random source once per process, and a
// name that lands in the same slot as another in one run does not in the next.
#pragma once

#include <cstdint>
#include <string_view>

namespace cw {

// A 64-bit hash of `text` under this process's keys.
std::uint64_t table_hash(std::string_view text);

}  // namespace cw
