#include "platform/table_hash.h"

#include <sys/random.h>
#include <time.h>

#include <array>
#include <cstring>

namespace cw {
namespace {

using Keys = std::array<std::uint64_t, 4>;

Keys draw_keys() {
  Keys keys{};
  if (getrandom(keys.data(), sizeof keys, 0) != static_cast<ssize_t>(sizeof keys)) {
    // No random source: the clock and an address still differ from run to run.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    keys = {static_cast<std::uint64_t>(now.tv_nsec), static_cast<std::uint64_t>(now.tv_sec),
            reinterpret_cast<std::uintptr_t>(&now), 0x9e3779b97f4a7c15ull};
  }
  for (std::uint64_t& key : keys) key |= 1;  // never a zero factor
  return keys;
}

const Keys& keys() {
  static const Keys drawn = draw_keys();
  return drawn;
}

// The full 128-bit product folded to 64 bits.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

}  // namespace

std::uint64_t table_hash(std::string_view text) {
  const Keys& k = keys();
  std::uint64_t h = k[0] ^ text.size();
  while (text.size() >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data(), 8);
    h = mix(h ^ word, k[1]);
    text.remove_prefix(8);
  }
  std::uint64_t tail = 0;
  if (!text.empty()) std::memcpy(&tail, text.data(), text.size());
  h = mix(h ^ tail, k[2]);
  return mix(h, k[3]);
}

}  // namespace cw
