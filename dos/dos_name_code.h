// A DOS name as one 64-bit number, and back.
//
// Every DOS name that an entry can bear has exactly one code, and no two names share one:
// a plain 8.3 name (no "~") writes each of its 8 + 3 places as one of the 51 DOS name
// characters or none (52^11 < 2^63); an alias ("~", 7 hash symbols, up to 3 extension
// symbols) writes its hash value and extension below the top bit, which marks it. So a
// directory index can keep a name in 8 bytes and compare names by comparing numbers,
// without any chance of two names taken for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace cw {

using DosNameCode = std::uint64_t;

inline constexpr DosNameCode kAliasCodeBit = DosNameCode{1} << 63;
inline bool is_alias_code(DosNameCode code) { return (code & kAliasCodeBit) != 0; }

// The code of a DOS name as a user or a listing gives it (any letter case), or nothing
// when it is neither a plain 8.3 name nor of an alias's form: no entry bears such a name.
std::optional<DosNameCode> code_of_dos_name(std::string_view dos_name);

// The code of the host name's own name when it is a plain 8.3 name (is_plain_dos_name),
// upper-cased; nothing otherwise.
std::optional<DosNameCode> plain_code_of(std::string_view host_name);

// The code of the host name's first or second alias (alias_of, second_alias_of).
enum class AliasChoice { kFirst, kSecond };
DosNameCode alias_code_of(std::string_view host_name, AliasChoice choice);

// The DOS name that `code` stands for, written into `out` (12 bytes); returns its length.
std::size_t dos_name_of_code(DosNameCode code, char* out);

}  // namespace cw
