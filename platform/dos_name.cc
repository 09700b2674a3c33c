#include "platform/dos_name.h"

#include <algorithm>
#include <cstddef>

namespace cw {

namespace {

bool is_alias_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// 37^7 = 94,931,877,133. Collision rate: among n names with the same extension there are
// n(n-1)/2 pairs, each colliding with probability 1/37^7 (the 64-bit hash is well mixed, and
// the bias of reducing 2^64 modulo 37^7 is below 1e-8). For n = 100,000 that is
// 4,999,950,000 / 94,931,877,133 ~ 0.053 expected colliding pairs, below one; for
// 1,000,000 names it is ~ 5.3. The members of a colliding group take their second aliases
// instead, from an independent hash of the same range: a pair collides under both with
// probability 1/37^14, so about 5.5e-13 such pairs are expected among 100,000 names and
// 5.5e-11 among 1,000,000. Only those stay ambiguous (resolving them finds nothing), never
// a name that picks the wrong entry.
constexpr std::uint64_t kAliasHashRange = 37ull * 37 * 37 * 37 * 37 * 37 * 37;
static_assert(kAliasHashRange == 94'931'877'133ull);
static_assert(kAliasAlphabet.size() == 37);

}  // namespace

bool is_dos_name_char(unsigned char c) {
  c = static_cast<unsigned char>(to_upper_ascii(static_cast<char>(c)));
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '-':
    case '@':
    case '^':
    case '_':
    case '`':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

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

bool is_plain_dos_name(std::string_view host_name) {
  std::size_t dot = host_name.find('.');
  std::string_view base = host_name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : host_name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3)) return false;
  auto valid = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(),
                       [](char c) { return is_dos_name_char(static_cast<unsigned char>(c)); });
  };
  return valid(base) && valid(extension);  // a second "." is not a name character
}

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

namespace {

// "~", the hash as kAliasHashLength symbols, and the host name's extension letters.
std::string alias_from(std::string_view host_name, std::uint64_t hash) {
  std::string alias(1 + kAliasHashLength, '~');
  std::uint64_t value = hash % kAliasHashRange;
  for (int i = kAliasHashLength; i >= 1; --i) {
    alias[i] = kAliasAlphabet[value % 37];
    value /= 37;
  }
  std::size_t dot = host_name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    std::string extension;
    for (char c : host_name.substr(dot + 1)) {
      if (extension.size() == 3) break;
      if (is_alias_char(static_cast<unsigned char>(c))) extension += c;
    }
    if (!extension.empty()) alias += "." + to_upper_ascii(extension);
  }
  return alias;
}

}  // namespace

std::string alias_of(std::string_view host_name) {
  return alias_from(host_name, stable_name_hash(host_name));
}

std::string second_alias_of(std::string_view host_name) {
  return alias_from(host_name, second_name_hash(host_name));
}

}  // namespace cw
