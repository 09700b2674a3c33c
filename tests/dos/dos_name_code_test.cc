// DOS names as numbers: every name a DOS program can give has one code, names that no
// entry can bear have none, and a code gives its name back.
#include "dos/dos_name_code.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dos/dos_name.h"

namespace cw {
namespace {

std::string name_of(DosNameCode code) {
  char out[12];
  return {out, dos_name_of_code(code, out)};
}

TEST(DosNameCode, EveryNameAnEntryCanBearHasOneCodeThatGivesItBack) {
  const char* names[] = {"A",        "A.B",        "README",       "ABCDEFGH.XYZ", "12345678.123",
                         "X.TX",     "!#$%&'()",   "-@^_`{}.!#$",  "~ABCDEFG",     "~K3J9_2Q.DOC",
                         "~0000000", "~_______.T", "~ZZZZZZZ.___", "~AAAAAAA.A",   "F0000001.DAT"};
  std::set<DosNameCode> codes;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::optional<DosNameCode> code = code_of_dos_name(name);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(name_of(*code), name);
    EXPECT_EQ(code_of_dos_name(to_upper_ascii(name)), code);
    EXPECT_EQ(is_alias_code(*code), name[0] == '~');
    codes.insert(*code);
  }
  EXPECT_EQ(codes.size(), std::size(names)) << "two names share a code";
  // Letter case does not count, as in DOS.
  EXPECT_EQ(code_of_dos_name("readme.txt"), code_of_dos_name("README.TXT"));
  EXPECT_EQ(code_of_dos_name("~k3j9_2q.doc"), code_of_dos_name("~K3J9_2Q.DOC"));
  // Trailing "no character" places keep names of different lengths apart.
  EXPECT_NE(code_of_dos_name("A"), code_of_dos_name("AA"));
  EXPECT_NE(code_of_dos_name("AB.C"), code_of_dos_name("A.BC"));
  EXPECT_NE(code_of_dos_name("~ABCDEFG"), code_of_dos_name("~ABCDEFG.A"));
}

TEST(DosNameCode, NamesThatNoEntryCanBearHaveNone) {
  for (const char* name :
       {"",         ".",           "..",        "A.",        ".A",          "ABCDEFGHI",
        "A.ABCD",   "A.B.C",       "A B",       "A*",        "A?",          "A~B.TXT",
        "AB~",      "~",           "~ABCDEF",   "~ABCDEFGH", "~ABCDEFG.",   "~ABCDEFG.ABCD",
        "~ABC-EFG", "~ABCDEFG.A-", "~ABCDEFG~", "A\x80",     "caf\xc3\xa9", "A:B",
        "A\\B",     "A/B"}) {
    EXPECT_FALSE(code_of_dos_name(name).has_value()) << name;
  }
}

// The codes that a directory's entries are found under are those of the names shown.
TEST(DosNameCode, AHostNameGivesTheCodesOfItsOwnNameAndItsAliases) {
  for (const char* host : {"readme.txt", "Long file name.docx", "a.b.c", ".profile", "~1", "x",
                           "NAME WITH BLANK", "caf\xc3\xa9.t-x_t", "archive.tar.gz"}) {
    SCOPED_TRACE(host);
    const std::optional<DosNameCode> plain = plain_code_of(host);
    EXPECT_EQ(plain.has_value(), is_plain_dos_name(host));
    if (plain) {
      EXPECT_EQ(name_of(*plain), to_upper_ascii(host));
    }
    EXPECT_EQ(name_of(alias_code_of(host, AliasChoice::kFirst)), alias_of(host));
    EXPECT_EQ(name_of(alias_code_of(host, AliasChoice::kSecond)), second_alias_of(host));
    EXPECT_EQ(code_of_dos_name(alias_of(host)), alias_code_of(host, AliasChoice::kFirst));
  }
}

}  // namespace
}  // namespace cw
