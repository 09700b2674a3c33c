/*
 * Checks how a typed DOS path becomes an absolute one, and which error number a bad path raises.
 * Small helpers run make_absolute and reduce its outcome to text or to a number, so the tests can
 * be tables of inputs and expected results. The tables cover two forms: kShaped cuts components to
 * 8.3 capitals and refuses bad characters, while kUnchanged keeps components as typed. Separate
 * tests pin when the drive callback is asked, and which error comes first when several apply.
 */
#include <gtest/gtest.h>

#include <string>

#include "dos/dos_error.h"
#include "dos/dos_path.h"

namespace cw {
namespace {

bool all_available(char) { return true; }
bool none_available(char) { return false; }

// The number that make_absolute raises, or 0 when it returns.
int error_of(std::string_view name, PathForm form, Wildcards wildcards,
             bool (*available)(char) = all_available) {
  // Only DosError is turned into a number. Any other exception leaves the helper and fails the
  // test instead of passing for an error code.
  try {
    make_absolute(name, form, wildcards, available);
  } catch (const DosError& e) {
    return e.number();
  }
  return 0;
}

// Goes through both make_absolute and text(), so a table row fails if either the splitting or the
// joining goes wrong.
std::string shaped(std::string_view name, Wildcards wildcards = Wildcards::kRefused) {
  return make_absolute(name, PathForm::kShaped, wildcards, all_available).text();
}

std::string unchanged(std::string_view name) {
  return make_absolute(name, PathForm::kUnchanged, Wildcards::kRefused, all_available).text();
}

TEST(DosPath, TextOfParts) {
  // A default DosPath is the root of C: with no directories and an empty name, so the text ends in
  // the root's backslash.
  EXPECT_EQ(DosPath{}.text(), "C:\\");
  EXPECT_EQ((DosPath{'D', {}, "X"}).text(), "D:\\X");
  EXPECT_EQ((DosPath{'C', {"WINDOWS", "TEMP"}, "X.TXT"}).text(), "C:\\WINDOWS\\TEMP\\X.TXT");
  // An empty name keeps the backslash after the last directory. This tells the directory's
  // contents apart from an entry called TEMP.
  EXPECT_EQ((DosPath{'C', {"WINDOWS", "TEMP"}, ""}).text(), "C:\\WINDOWS\\TEMP\\");
}

TEST(DosPath, SplitsIntoDriveDirectoriesAndName) {
  DosPath p = make_absolute("d:\\windows\\temp\\x.txt", PathForm::kShaped, Wildcards::kRefused,
                            all_available);
  EXPECT_EQ(p.drive, 'D');
  EXPECT_EQ(p.directories, (std::vector<std::string>{"WINDOWS", "TEMP"}));
  EXPECT_EQ(p.name, "X.TXT");

  // With the trailing backslash TEMP is a directory and the name is empty; without it TEMP would
  // be the name.
  p = make_absolute("C:\\WINDOWS\\TEMP\\", PathForm::kShaped, Wildcards::kRefused, all_available);
  EXPECT_EQ(p.directories, (std::vector<std::string>{"WINDOWS", "TEMP"}));
  EXPECT_EQ(p.name, "");
}

// Valid names in kShaped form and the absolute text they give.
TEST(DosPath, ShapedValidNames) {
  // Shaping counts characters per component. "ABCDEFGHIJKLMN" gives its first eight, an inserted
  // ".", then IJKL, and drops MN; "README.MARKDOWN" has a "." of its own and keeps just MAR. A
  // final ".." makes the remaining directory the name, so "C:\A\B\.." gives "C:\A", while
  // "C:\A\B\..\" keeps A as a directory and leaves the name empty.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // Absolute and relative; the current drive is C: and every current directory is the root.
      {"C:\\WINDOWS\\TEMP\\X.TXT", "C:\\WINDOWS\\TEMP\\X.TXT"},
      {"\\WINDOWS\\TEMP\\X.TXT", "C:\\WINDOWS\\TEMP\\X.TXT"},
      {"WINDOWS\\TEMP\\X.TXT", "C:\\WINDOWS\\TEMP\\X.TXT"},
      {"X.TXT", "C:\\X.TXT"},
      {"D:X.TXT", "D:\\X.TXT"},
      {"d:\\x", "D:\\X"},
      {"", "C:\\"},
      {"C:", "C:\\"},
      {"C:\\", "C:\\"},
      {"\\", "C:\\"},
      {"z:\\", "Z:\\"},
      // Capitals: a..z only.
      {"c:\\windows\\temp\\clwarden.dir", "C:\\WINDOWS\\TEMP\\CLWARDEN.DIR"},
      {"\xe4\xf6.txt", "C:\\\xe4\xf6.TXT"},
      // 8.3 shaping: a "." inserted before the ninth character, four may follow it.
      {"ABCDEFGHIJKLMN", "C:\\ABCDEFGH.IJKL"},
      {"ABCDEFGHI", "C:\\ABCDEFGH.I"},
      {"ABCDEFGH", "C:\\ABCDEFGH"},
      {"abcdefghijkl", "C:\\ABCDEFGH.IJKL"},
      {"LONGDIRECTORY\\LONGFILENAME", "C:\\LONGDIRE.CTOR\\LONGFILE.NAME"},
      // After a "." of its own, three characters; the rest are dropped.
      {"README.MARKDOWN", "C:\\README.MAR"},
      {"README.MD", "C:\\README.MD"},
      {"A.BCD", "C:\\A.BCD"},
      // A trailing "." names the file without extension.
      {"A.", "C:\\A"},
      {"ABCDEFGH.", "C:\\ABCDEFGH"},
      {"C:\\DIR.\\X", "C:\\DIR\\X"},
      // Characters that DOS names do not forbid here pass through.
      {"~ABC.TXT", "C:\\~ABC.TXT"},
      {"A B.TXT", "C:\\A B.TXT"},
      {"!#$%&'()-@^_`{}", "C:\\!#$%&'().-@^_"},
      // "/" is no separator here and not forbidden: such a name simply matches nothing.
      {"C:/WINDOWS", "C:\\/WINDOWS"},
      {"A/B", "C:\\A/B"},
      {".PROFILE", "C:\\.PRO"},
      // "." and ".." resolved.
      {"C:\\.\\X", "C:\\X"},
      {"C:\\A\\.\\B\\.\\X", "C:\\A\\B\\X"},
      {"C:\\A\\..\\X", "C:\\X"},
      {"C:\\A\\B\\..\\..\\X", "C:\\X"},
      {"A\\..\\B\\..\\C", "C:\\C"},
      {"C:\\A\\..", "C:\\"},
      {"C:\\A\\B\\..", "C:\\A"},
      {"C:\\A\\B\\..\\", "C:\\A\\"},
      {"C:\\A\\.", "C:\\A"},
      {".", "C:\\"},
      // Exactly 129 characters.
      {"C:\\A\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH\\IIIIIIII"
       "\\JJJJJJJJ\\KKKKKKKK\\LLLLLLLL\\MMMMMMMM\\NNNNNNNN\\OOOOOOO",
       "C:\\A\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH\\IIIIIIII"
       "\\JJJJJJJJ\\KKKKKKKK\\LLLLLLLL\\MMMMMMMM\\NNNNNNNN\\OOOOOOO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(shaped(c.in), c.out);
  }
  // Reads the last row, so the 129-character path must stay at the end of the table. It guards the
  // longest accepted length against a miscounted literal.
  EXPECT_EQ(std::string(cases[std::size(cases) - 1].in).size(), 129u);
}

TEST(DosPath, ShapedWildcardsWhenAllowed) {
  // A wildcard counts as one character when shaping: in "ABCDEFGHI*" the "." goes in after H and
  // "I*" follows it.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\WINDOWS\\TEMP\\*.*", "C:\\WINDOWS\\TEMP\\*.*"},
      {"*", "C:\\*"},
      {"x?.t*", "C:\\X?.T*"},
      {"ABCDEFGHI*", "C:\\ABCDEFGH.I*"},
      {"*.TXTX", "C:\\*.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(shaped(c.in, Wildcards::kAllowed), c.out);
    // The same inputs must fail once wildcards are refused, which shows that the flag alone
    // decides.
    EXPECT_EQ(error_of(c.in, PathForm::kShaped, Wildcards::kRefused), err::kBadFileName);
  }
}

// Each cause of 64 in kShaped form.
TEST(DosPath, ShapedBadNames) {
  // Three characters of "C:\" plus 127 make 130, one more than the longest accepted path. Shaped,
  // it would be just "C:\AAAAAAAA.AAAA", 16 characters, so the limit applies to the text as typed,
  // not to the result.
  const std::string too_long = "C:\\" + std::string(127, 'A');  // 130 characters
  const std::string too_long_relative(130, 'A');
  const char* cases[] = {
      // Control characters.
      "A\x01.TXT",
      "A\tB",
      "\x1f",
      "C:\\A\nB",
      // Double quote.
      "\"A\".TXT",
      // A colon other than the drive's.
      "C:\\A:B",
      "C::",
      "1:X",
      ":X",
      "AB:X",
      "\\C:X",
      "C:\\X:",
      // + , ; < = > [ ] |
      "A+B",
      "A,B",
      "A;B",
      "A<B",
      "A=B",
      "A>B",
      "A[B",
      "A]B",
      "A|B",
      // A second "." in a component: own after own, own after the inserted one, in the
      // dropped part too.
      "A.B.C",
      "A..B",
      "...",
      "ABCDEFGHIJ.K",
      "ABCDEFGHIJKLMNOP.Q",
      "README.MARKDOWN.X",
      "LONGBASENAME.TXT",
      "C:\\WINDOWS\\AVERYLONGNAME.TXT",
      "C:\\A.B.C\\X",
      // ".." above the root.
      "C:\\..",
      "..",
      "..\\..",
      "C:\\A\\..\\..",
      "\\..\\X",
      "D:..\\X",
      // Empty components.
      "C:\\A\\\\B",
      "\\\\SERVER",
      "C:\\A\\\\",
      // Wildcards refused.
      "*.*",
      "A?.TXT",
      "C:\\*\\X",
      "C:\\ABCDEFGHIJKLMN*",
      // Forbidden characters in the part that shaping drops.
      "README.MARKDOWN+",
      "ABCDEFGHIJKLMN|",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(error_of(c, PathForm::kShaped, Wildcards::kRefused), err::kBadFileName);
  }
  // Allowing wildcards lifts the ban on "*" and "?" alone; the other causes still raise.
  for (const char* c : {"A\x01", "C:\\A:B", "A+B", "A.B.C", "C:\\..", "C:\\A\\\\B"}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(error_of(c, PathForm::kShaped, Wildcards::kAllowed), err::kBadFileName);
  }
  EXPECT_EQ(too_long.size(), 130u);
  EXPECT_EQ(error_of(too_long, PathForm::kShaped, Wildcards::kRefused), err::kBadFileName);
  EXPECT_EQ(error_of(too_long_relative, PathForm::kShaped, Wildcards::kAllowed), err::kBadFileName);
  // The explicit length 3 keeps the NUL inside the string. Without it the text would end at "A", a
  // valid name.
  EXPECT_EQ(error_of(std::string("A\0B", 3), PathForm::kShaped, Wildcards::kRefused),
            err::kBadFileName);
}

TEST(DosPath, RelativeNameOnUnavailableDriveRaises68) {
  for (auto form : {PathForm::kShaped, PathForm::kUnchanged}) {
    // "..\X" would also fail for climbing above the root, yet 68 is expected: the drive is asked
    // before ".." is resolved.
    for (const char* c : {"X.TXT", "", "C:", "D:X.TXT", "WINDOWS\\TEMP", "..\\X"}) {
      SCOPED_TRACE(c);
      EXPECT_EQ(error_of(c, form, Wildcards::kRefused, none_available), err::kDeviceUnavailable);
    }
    // An absolute name never asks: the drive map raises its own errors later.
    for (const char* c : {"\\X.TXT", "C:\\", "D:\\X.TXT", "Q:\\WINDOWS\\TEMP"}) {
      SCOPED_TRACE(c);
      EXPECT_EQ(error_of(c, form, Wildcards::kRefused, none_available), 0);
    }
  }
}

TEST(DosPath, AsksAboutTheNamedDriveOnly) {
  std::string asked;
  // Calls make_absolute directly because this lambda captures, and error_of takes a plain function
  // pointer.
  auto only_d = [&](char letter) {
    asked += letter;
    return letter == 'D';
  };
  EXPECT_EQ(make_absolute("d:x", PathForm::kShaped, Wildcards::kRefused, only_d).text(), "D:\\X");
  EXPECT_THROW(make_absolute("x", PathForm::kShaped, Wildcards::kRefused, only_d), DosError);
  EXPECT_NO_THROW(make_absolute("C:\\X", PathForm::kShaped, Wildcards::kRefused, only_d));
  // "d:x" asks about D, already capitalised, and "x" asks about the current drive C. The absolute
  // "C:\X" adds no letter.
  EXPECT_EQ(asked, "DC");
}

TEST(DosPath, BadCharactersWinOverUnavailableDrive) {
  // Forbidden characters are found before the drive is asked, so 64 is raised here and not 68.
  EXPECT_EQ(error_of("A+B", PathForm::kShaped, Wildcards::kRefused, none_available),
            err::kBadFileName);
}

// kUnchanged: split, made absolute, "." and ".." resolved; nothing else.
TEST(DosPath, UnchangedKeepsComponents) {
  // Here "1:" is no drive, because 1 is not a letter, so "1:x" stays whole as a name on C:. "..."
  // is an ordinary name too, and "*?" passes although wildcards are refused. The drive letter is
  // still capitalised.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"c:\\windows\\temp\\cache", "C:\\windows\\temp\\cache"},
      {"d:cache", "D:\\cache"},
      {"cache", "C:\\cache"},
      {"C:\\a very long directory name.with.dots", "C:\\a very long directory name.with.dots"},
      {"C:\\A+B;C\\*?", "C:\\A+B;C\\*?"},
      {"C:\\a:b\\c/d", "C:\\a:b\\c/d"},
      {"1:x", "C:\\1:x"},
      {"C:\\Dir\\.\\Sub\\..\\Other", "C:\\Dir\\Other"},
      {"C:\\Dir\\Sub\\..", "C:\\Dir"},
      {"C:\\...", "C:\\..."},
      {"C:\\Dir\\", "C:\\Dir\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unchanged(c.in), c.out);
  }
  // At 303 characters this is far beyond the 129 that kShaped accepts; kUnchanged has no such
  // limit.
  const std::string long_path = "C:\\" + std::string(300, 'a');
  EXPECT_EQ(unchanged(long_path), long_path);
}

TEST(DosPath, UnchangedPathThatNamesNoDirectoryRaises76) {
  // Climbing above the root and empty components raise 64 in kShaped form but 76 here.
  for (const char* c : {"C:\\..", "..", "C:\\a\\..\\..", "C:\\a\\\\b", "\\\\server"}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(error_of(c, PathForm::kUnchanged, Wildcards::kRefused), err::kPathNotFound);
  }
}

TEST(DosPath, ShapeComponent) {
  // "ABCDEFGH.TXT" has its own "." in ninth place, so none is inserted.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"A", "A"},
      {"ABCDEFGH", "ABCDEFGH"},
      {"ABCDEFGHI", "ABCDEFGH.I"},
      {"ABCDEFGHIJKL", "ABCDEFGH.IJKL"},
      {"ABCDEFGHIJKLMN", "ABCDEFGH.IJKL"},
      {"README.MARKDOWN", "README.MAR"},
      {"ABCDEFGH.TXT", "ABCDEFGH.TXT"},
      {"X.", "X"},
      {"readme.markdown", "README.MAR"},
      {"LongName.txt", "LONGNAME.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(shape_component(c.in), c.out);
  }
  // "ABCDEFGHI.J" fails because the "." inserted after H makes its own one the second. In "X.Y."
  // the trailing "." is the second, so it is not dropped as in "X.".
  for (const char* c : {"", "A.B.C", "ABCDEFGHI.J", "X.Y."}) {
    SCOPED_TRACE(c);
    EXPECT_THROW(shape_component(c), DosError);
  }
}

TEST(DosPath, HasWildcards) {
  EXPECT_TRUE(has_wildcards("*"));
  EXPECT_TRUE(has_wildcards("A?.TXT"));
  EXPECT_TRUE(has_wildcards("*.*"));
  EXPECT_FALSE(has_wildcards("ABC.TXT"));
  EXPECT_FALSE(has_wildcards(""));
}

}  // namespace
}  // namespace cw
