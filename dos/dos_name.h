// The DOS name of a host entry.
//
// Every host entry is seen by DOS under exactly one 8.3 name, which depends on its own host
// name (bytes) only: a plain name upper-cased, or an alias built from a fixed hash of the
// whole host name. Pure functions: nothing here touches the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cw {

// The DOS character set of 8.3 names: A-Z 0-9 and ! # $ % & ' ( ) - @ ^ _ ` { }, letters
// tested after upper-casing. "~" is not in it (a host name with "~" gets an alias, so that
// an alias can never equal a plain name); nor is a blank, "*", "?" or a byte above 127.
// (Defined with the name codes, dos_name_code.cc, which number these characters.)
bool is_dos_name_char(unsigned char c);
inline constexpr std::string_view kDosNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'()-@^_`{}";

// Letter case as DOS folds it: a..z turned into A..Z; every other byte (those above 127
// too) unchanged. The one case folding of the platform: names, paths, drive letters and
// command words all go through it.
inline char to_upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string to_upper_ascii(std::string_view text);
// Whether `a` and `b` are equal once both are upper-cased.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// A host name (or any outside text) made safe to show inside one line of a listing, a log
// or a terminal: bytes below 20h and 7Fh become "?", so that it can neither break the line
// nor act on a terminal.
std::string printable_name(std::string_view host_name);

// Whether `host_name` is a valid 8.3 name once upper-cased: 1-8 DOS name characters,
// optionally followed by "." and 1-3 of them; one "." at most, no blank. "." and ".." are
// not, nor is "A." (a trailing ".").
bool is_plain_dos_name(std::string_view host_name);

// A fixed 64-bit hash of the raw bytes (case-sensitive): FNV-1a 64 followed by the
// splitmix64 finaliser. Identical across builds and machines; never change it, or the
// aliases that a previous run recorded stop naming their entries.
std::uint64_t stable_name_hash(std::string_view host_name);

// Number of hash characters in an alias and the alphabet they are written in.
inline constexpr int kAliasHashLength = 7;
inline constexpr std::string_view kAliasAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";

// The alias of a host name: "~", then the hash reduced modulo 37^7 as 7 symbols of
// kAliasAlphabet (most significant first), then, when the host name has a last extension
// (the text after its last ".", where that "." is not the first byte), "." and the first
// up to three of that extension's letters, digits and "_", upper-cased (no "." when none
// remain). Example shape: "~K3_Q9ZA.TXT". It contains letters, digits, "_" and exactly
// one "~" only, and is a valid 8.3 name in form (base exactly 8 characters).
std::string alias_of(std::string_view host_name);

// A second hash of the raw bytes, of another construction than stable_name_hash and fixed
// for ever like it, and the alias of the same form made from it. An entry takes its
// second alias when another entry of its directory has the same first alias.
std::uint64_t second_name_hash(std::string_view host_name);
std::string second_alias_of(std::string_view host_name);

// The DOS names of a whole directory, where case twins and shared aliases come in, are
// given by DirectoryIndex (directory_index.h).

}  // namespace cw
