// The DOS name of a host entry (HOST.md "Names").
//
// Every host entry is seen by DOS under exactly one 8.3 name, which depends on its own host
// name (bytes) only: a plain name upper-cased, or an alias built from a fixed hash of the
// whole host name. Pure functions: nothing here touches the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cw {

// The DOS character set of 8.3 names: A-Z 0-9 and ! # $ % & ' ( ) - @ ^ _ ` { }, letters
// tested after upper-casing. "~" is not in it (a host name with "~" gets an alias, so that
// an alias can never equal a plain name); nor is a blank, "*", "?" or a byte above 127.
bool is_dos_name_char(unsigned char c);

// a..z turned into A..Z; every other byte unchanged.
std::string to_upper_ascii(std::string_view text);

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

// The DOS names of all entries of one directory, aligned with `host_names`. A plain name
// is its own DOS name upper-cased, unless another entry's upper-cased name equals it (case
// twins such as "a.txt" and "A.TXT"): then each twin gets its alias. Every other host name
// gets its alias. O(n log n) in the number of names (a sort, no hashing of host names, so
// no crafted input can make it quadratic).
//
// Two entries can still share an alias (a hash collision); such a DOS name is ambiguous
// and resolving it must find nothing (HOST.md). find_ambiguous_names helps with that.
std::vector<std::string> dos_names_of(const std::vector<std::string>& host_names);

// For names as returned by dos_names_of: true at each index whose DOS name another index
// holds too (hash collisions). O(n log n).
std::vector<bool> find_ambiguous_names(const std::vector<std::string>& dos_names);

}  // namespace cw
