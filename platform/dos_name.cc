#include "platform/dos_name.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>

namespace cw {

namespace {

bool is_alias_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// 37^7 = 94,931,877,133. Collision rate: among n names with the same extension there are
// n(n-1)/2 pairs, each colliding with probability 1/37^7 (the 64-bit hash is well mixed, and
// the bias of reducing 2^64 modulo 37^7 is below 1e-8). For n = 100,000 that is
// 4,999,950,000 / 94,931,877,133 ~ 0.053 expected colliding pairs, below the one pair that
// HOST.md allows; for 1,000,000 names it is ~ 5.3. A collision makes the name ambiguous
// (resolving it finds nothing), never a name that picks the wrong entry.
constexpr std::uint64_t kAliasHashRange = 37ull * 37 * 37 * 37 * 37 * 37 * 37;
static_assert(kAliasHashRange == 94'931'877'133ull);
static_assert(kAliasAlphabet.size() == 37);

// The indices of `subset` in the order of their keys, so that equal keys are adjacent.
std::vector<std::size_t> sorted_indices(const std::vector<std::string>& keys,
                                        std::vector<std::size_t> subset) {
  std::vector<std::size_t> order = std::move(subset);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

// Calls mark(i) for every index of `order` whose key another index of `order` shares.
template <typename Mark>
void for_each_shared(const std::vector<std::string>& keys, const std::vector<std::size_t>& order,
                     Mark mark) {
  std::size_t run = 0;
  while (run < order.size()) {
    std::size_t end = run + 1;
    while (end < order.size() && keys[order[end]] == keys[order[run]]) ++end;
    if (end - run > 1) {
      for (std::size_t k = run; k < end; ++k) mark(order[k]);
    }
    run = end;
  }
}

}  // namespace

bool is_dos_name_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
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
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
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

std::string alias_of(std::string_view host_name) {
  std::string alias(1 + kAliasHashLength, '~');
  std::uint64_t value = stable_name_hash(host_name) % kAliasHashRange;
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

std::vector<std::string> dos_names_of(const std::vector<std::string>& host_names) {
  std::vector<std::string> names(host_names.size());
  std::vector<std::size_t> plain;
  for (std::size_t i = 0; i < host_names.size(); ++i) {
    if (is_plain_dos_name(host_names[i])) {
      names[i] = to_upper_ascii(host_names[i]);
      plain.push_back(i);
    } else {
      names[i] = alias_of(host_names[i]);
    }
  }
  // Case twins: plain names equal once upper-cased. Aliases hold a "~" and plain names
  // never do, so a plain name can only be shared with another plain name.
  std::vector<std::size_t> twins;
  for_each_shared(names, sorted_indices(names, plain), [&](std::size_t i) { twins.push_back(i); });
  for (std::size_t i : twins) names[i] = alias_of(host_names[i]);
  return names;
}

std::vector<bool> find_ambiguous_names(const std::vector<std::string>& dos_names) {
  std::vector<std::size_t> all(dos_names.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  std::vector<std::size_t> order = sorted_indices(dos_names, std::move(all));
  std::vector<bool> ambiguous(dos_names.size(), false);
  for_each_shared(dos_names, order, [&](std::size_t i) { ambiguous[i] = true; });
  return ambiguous;
}

}  // namespace cw
