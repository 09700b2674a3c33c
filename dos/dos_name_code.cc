#include "dos/dos_name_code.h"

#include "dos/dos_name.h"

namespace cw {
namespace {

// The DOS name characters, in the order of their symbol numbers 1..51; 0 is "none".
constexpr std::string_view kPlainAlphabet = kDosNameCharacters;
static_assert(kPlainAlphabet.size() == 51);
constexpr DosNameCode kPlainRadix = 52;
constexpr std::size_t kBasePlaces = 8;
constexpr std::size_t kExtensionPlaces = 3;

// 37^7 = 94,931,877,133. Collision rate: among n names with the same extension there are
// n(n-1)/2 pairs, each colliding with probability 1/37^7 (the 64-bit hash is well mixed, and
// the bias of reducing 2^64 modulo 37^7 is below 1e-8). For n = 100,000 that is
// 4,999,950,000 / 94,931,877,133 ~ 0.053 expected colliding pairs, below one; for
// 1,000,000 names it is ~ 5.3. The members of a colliding group take their second aliases
// instead, from an independent hash of the same range: a pair collides under both with
// probability 1/37^14, so about 5.5e-13 such pairs are expected among 100,000 names and
// 5.5e-11 among 1,000,000. Only those stay ambiguous (resolving them finds nothing), never
// a name that picks the wrong entry.
constexpr DosNameCode kAliasHashRange = 37ull * 37 * 37 * 37 * 37 * 37 * 37;
constexpr DosNameCode kAliasExtensionRadix = 38;  // 37 alias symbols or none
constexpr DosNameCode kAliasExtensionRange = 38 * 38 * 38;
static_assert(kAliasHashRange * kAliasExtensionRange < kAliasCodeBit);
static_assert(kAliasAlphabet.size() == 37);

// The symbol number (1 and up) of each character of an alphabet, 0 for any other byte.
struct SymbolTable {
  unsigned char of[256] = {};
  constexpr explicit SymbolTable(std::string_view alphabet) {
    for (std::size_t i = 0; i < alphabet.size(); ++i)
      of[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i + 1);
  }
  // The number of a character once upper-cased, as DOS compares names.
  unsigned operator()(char c) const { return of[static_cast<unsigned char>(to_upper_ascii(c))]; }
};
constexpr SymbolTable plain_symbol(kPlainAlphabet);  // 1..51
constexpr SymbolTable alias_symbol(kAliasAlphabet);  // 1..37

}  // namespace

bool is_dos_name_char(unsigned char c) { return plain_symbol(static_cast<char>(c)) != 0; }

namespace {

// The places of a plain name, or nothing when `name` is not one.
std::optional<DosNameCode> plain_code(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > kBasePlaces) return std::nullopt;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > kExtensionPlaces))
    return std::nullopt;
  DosNameCode code = 0;
  auto add_places = [&code](std::string_view part, std::size_t places) {
    for (std::size_t i = 0; i < places; ++i) {
      unsigned symbol = 0;
      if (i < part.size()) {
        symbol = plain_symbol(part[i]);
        if (symbol == 0) return false;  // a "." too: one "." at most
      }
      code = code * kPlainRadix + symbol;
    }
    return true;
  };
  if (!add_places(base, kBasePlaces) || !add_places(extension, kExtensionPlaces))
    return std::nullopt;
  return code;
}

// The extension places of an alias: the first up to three letters, digits and "_" of the
// host name's last extension (after its last ".", unless that is its first byte).
DosNameCode alias_extension_of_host(std::string_view host_name) {
  const std::size_t dot = host_name.rfind('.');
  DosNameCode code = 0;
  std::size_t taken = 0;
  if (dot != std::string_view::npos && dot != 0) {
    for (char c : host_name.substr(dot + 1)) {
      if (taken == kExtensionPlaces) break;
      const unsigned symbol = alias_symbol(c);
      if (symbol == 0) continue;  // not a letter, digit or "_"
      code = code * kAliasExtensionRadix + symbol;
      ++taken;
    }
  }
  for (; taken < kExtensionPlaces; ++taken) code *= kAliasExtensionRadix;
  return code;
}

}  // namespace

std::optional<DosNameCode> plain_code_of(std::string_view host_name) {
  return plain_code(host_name);
}

DosNameCode alias_code_of(std::string_view host_name, AliasChoice choice) {
  const std::uint64_t hash =
      choice == AliasChoice::kFirst ? stable_name_hash(host_name) : second_name_hash(host_name);
  return kAliasCodeBit |
         ((hash % kAliasHashRange) * kAliasExtensionRange + alias_extension_of_host(host_name));
}

std::optional<DosNameCode> code_of_dos_name(std::string_view dos_name) {
  if (dos_name.empty() || dos_name.front() != '~') return plain_code(dos_name);
  // "~", exactly kAliasHashLength symbols, then nothing or "." and 1 to 3 symbols.
  if (dos_name.size() < 1 + kAliasHashLength) return std::nullopt;
  DosNameCode hash = 0;
  for (std::size_t i = 1; i <= kAliasHashLength; ++i) {
    const unsigned symbol = alias_symbol(dos_name[i]);
    if (symbol == 0) return std::nullopt;
    hash = hash * 37 + (symbol - 1);
  }
  std::string_view rest = dos_name.substr(1 + kAliasHashLength);
  if (!rest.empty()) {
    if (rest.front() != '.' || rest.size() < 2 || rest.size() > 1 + kExtensionPlaces)
      return std::nullopt;
    rest.remove_prefix(1);
  }
  DosNameCode extension = 0;
  for (std::size_t i = 0; i < kExtensionPlaces; ++i) {
    unsigned symbol = 0;
    if (i < rest.size()) {
      symbol = alias_symbol(rest[i]);
      if (symbol == 0) return std::nullopt;
    }
    extension = extension * kAliasExtensionRadix + symbol;
  }
  return kAliasCodeBit | (hash * kAliasExtensionRange + extension);
}

std::size_t dos_name_of_code(DosNameCode code, char* out) {
  std::size_t length = 0;
  if (!is_alias_code(code)) {
    char places[kBasePlaces + kExtensionPlaces];
    for (std::size_t i = kBasePlaces + kExtensionPlaces; i-- > 0;) {
      const unsigned symbol = static_cast<unsigned>(code % kPlainRadix);
      places[i] = symbol == 0 ? '\0' : kPlainAlphabet[symbol - 1];
      code /= kPlainRadix;
    }
    for (std::size_t i = 0; i < kBasePlaces && places[i]; ++i) out[length++] = places[i];
    if (places[kBasePlaces]) {
      out[length++] = '.';
      for (std::size_t i = kBasePlaces; i < kBasePlaces + kExtensionPlaces && places[i]; ++i)
        out[length++] = places[i];
    }
    return length;
  }
  code &= ~kAliasCodeBit;
  DosNameCode extension = code % kAliasExtensionRange;
  DosNameCode hash = code / kAliasExtensionRange;
  out[length++] = '~';
  for (int i = kAliasHashLength; i >= 1; --i) {
    out[i] = kAliasAlphabet[hash % 37];
    hash /= 37;
  }
  length += kAliasHashLength;
  char symbols[kExtensionPlaces];
  for (std::size_t i = kExtensionPlaces; i-- > 0;) {
    const unsigned symbol = static_cast<unsigned>(extension % kAliasExtensionRadix);
    symbols[i] = symbol == 0 ? '\0' : kAliasAlphabet[symbol - 1];
    extension /= kAliasExtensionRadix;
  }
  if (symbols[0]) {
    out[length++] = '.';
    for (std::size_t i = 0; i < kExtensionPlaces && symbols[i]; ++i) out[length++] = symbols[i];
  }
  return length;
}

}  // namespace cw
