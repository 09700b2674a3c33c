// DOS wildcard matching on the 11-character name form ("NAME    EXT").
#pragma once

#include <array>
#include <string_view>

namespace cw {

// The 11-character form of a DOS name or pattern: the base (the text before the first ".")
// in a field of 8 and the extension (the text after it) in a field of 3, blank-padded;
// characters beyond a field's width are ignored. In a pattern, "*" fills the rest of its
// field with "?" and the characters after it in that field are ignored ("A*B.TXT" and
// "A*.TXT" are both "A???????TXT"); "*" alone is "????????   " and "*.*" is all "?".
// "." and ".." are kept in the base field as DOS does (".          ", "..         ").
std::array<char, 11> eleven_char_form(std::string_view dos_name_or_pattern);

// Whether `dos_name` matches `pattern` (both upper-case DOS names, compared in the
// 11-character form): "?" matches any one character or a padding blank; every other
// character, the blank included, matches only itself. So "*" matches only names without an
// extension, "*.*" every name, and "A?" both "A" and "AB".
bool wildcard_matches(std::string_view pattern, std::string_view dos_name);

}  // namespace cw
