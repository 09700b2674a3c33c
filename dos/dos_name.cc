#include "dos/dos_name.h"

#include <cstddef>

#include "dos/dos_name_code.h"

namespace cw {

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_upper_ascii(c);
  return out;
}

std::string printable_name(std::string_view host_name) {
  std::string shown(host_name);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_upper_ascii(a[i]) != to_upper_ascii(b[i])) return false;
  return true;
}

bool is_plain_dos_name(std::string_view host_name) { return plain_code_of(host_name).has_value(); }

std::uint64_t stable_name_hash(std::string_view host_name) {
  // FNV-1a 64 over the raw bytes.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : host_name) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  // splitmix64 finaliser, so that every input bit reaches every output bit.
  h += 0x9e3779b97f4a7c15ull;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

std::uint64_t second_name_hash(std::string_view host_name) {
  // A different construction from the first hash, so that names that share one value
  // share the other only by chance: every byte goes through the splitmix64 mixer.
  std::uint64_t h = 0x243f6a8885a308d3ull;  // the first digits of pi
  for (char c : host_name) {
    h ^= static_cast<unsigned char>(c);
    h += 0x9e3779b97f4a7c15ull;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
    h ^= h >> 31;
  }
  h ^= host_name.size();
  h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

std::string alias_of(std::string_view host_name) {
  char alias[12];
  return {alias, dos_name_of_code(alias_code_of(host_name, AliasChoice::kFirst), alias)};
}

std::string second_alias_of(std::string_view host_name) {
  char alias[12];
  return {alias, dos_name_of_code(alias_code_of(host_name, AliasChoice::kSecond), alias)};
}

}  // namespace cw
