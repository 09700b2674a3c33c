/*
 * Checks how a DOS name or pattern is laid out as eleven characters, eight for the name and three
 * for the extension, padded with blanks and without the dot, and which names a pattern then
 * matches. Both tests walk a table and trace the case at hand, so that a failure shows its input.
 * The expected matches agree with comparing two such layouts position by position.
 */
#include <gtest/gtest.h>

#include <string>

#include "dos/wildcard.h"

namespace cw {
namespace {

// The array has no terminating NUL, so the string is built from its iterators; trailing blanks
// stay and count in the comparison.
std::string form(std::string_view text) {
  std::array<char, 11> f = eleven_char_form(text);
  return std::string(f.begin(), f.end());
}

// In "A*B.TXT" the star turns positions 2 to 8 into "?", B is dropped and TXT takes the last
// three. In "ABCDEFGH*.TXT" the name field is already full, so the star adds nothing. "." and ".."
// keep their dots as name characters.
TEST(Wildcard, ElevenCharForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"NAME.EXT", "NAME    EXT"},
      {"X", "X          "},
      {"ABCDEFGH.TXT", "ABCDEFGHTXT"},
      {"A.B", "A       B  "},
      {"", "           "},
      {"A.", "A          "},
      {".", ".          "},
      {"..", "..         "},
      // "*" fills the rest of its field; what follows it in the field is ignored.
      {"*", "????????   "},
      {"*.*", "???????????"},
      {"*.", "????????   "},
      {"A*B.TXT", "A???????TXT"},
      {"A*.TXT", "A???????TXT"},
      {"A???????.TXT", "A???????TXT"},
      {"*.T*", "????????T??"},
      {"*.T*X", "????????T??"},
      {"ABCDEFGH*.TXT", "ABCDEFGHTXT"},
      {"?.?", "?       ?  "},
      {"~AB3_XYZ.MAR", "~AB3_XYZMAR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(form(c.in), c.out);
  }
}

// "X.?" against "X.TX" fails at the second extension character: "?" takes the T, then the
// pattern's padding blank meets an X.
TEST(Wildcard, Matches) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      // Exact names.
      {"X.TXT", "X.TXT", true},
      {"X.TXT", "X.TX", false},
      {"X.TXT", "XX.TXT", false},
      {"X", "X", true},
      {"X", "X.TXT", false},
      // "*.*" matches everything.
      {"*.*", "X.TXT", true},
      {"*.*", "X", true},
      {"*.*", "ABCDEFGH.ABC", true},
      {"*.*", "~AB3_XYZ.MAR", true},
      // "*" alone (and "*.") matches only names without an extension.
      {"*", "X", true},
      {"*", "ABCDEFGH", true},
      {"*", "X.TXT", false},
      {"*.", "README", true},
      {"*.", "README.1ST", false},
      // Characters after "*" in its field are ignored.
      {"A*B.TXT", "AXYZ.TXT", true},
      {"A*B.TXT", "A.TXT", true},
      {"A*B.TXT", "B.TXT", false},
      {"A*B.TXT", "AB.DOC", false},
      // "?" matches one character or a padding blank; a blank only a blank.
      {"A?", "A", true},
      {"A?", "AB", true},
      {"A?", "ABC", false},
      {"A?.TXT", "A.TXT", true},
      {"A?.TXT", "AZ.TXT", true},
      {"????????.???", "X", true},
      {"????????.???", "ABCDEFGH.XYZ", true},
      {"?", "X.T", false},
      {"X.?", "X", true},
      {"X.?", "X.T", true},
      {"X.?", "X.TX", false},
      {"*.T?T", "A.TXT", true},
      {"*.T?T", "A.TAT", true},
      {"*.T?T", "A.TX", false},
      {"*.TXT", "A.TXT", true},
      {"*.TXT", "A", false},
      {"*.TXT", "A.TX", false},
      {"CLWARDEN.*", "CLWARDEN.DIR", true},
      {"CLWARDEN.*", "CLWARDEN", true},
      {"CLWARDEN.*", "CLWARDE.DIR", false},
      {"~*.*", "~AB3_XYZ.MAR", true},
      {"~*.*", "AB3_XYZ.MAR", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    EXPECT_EQ(wildcard_matches(c.pattern, c.name), c.matches);
  }
}

}  // namespace
}  // namespace cw
