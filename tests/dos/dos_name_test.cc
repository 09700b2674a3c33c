#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "names/directory_index.h"

namespace cw {
namespace {

// The DOS names that a directory holding exactly `hosts` gives them, in the same order.
std::vector<std::string> names_of(const std::vector<std::string>& hosts) {
  std::vector<std::string> names;
  for (const DosNaming& naming : dos_names_of(hosts)) names.push_back(naming.dos_name);
  return names;
}

// Whether `alias` has the alias form: "~", 7 symbols of the alphabet, then optionally "."
// and 1-3 capitals, digits or "_".
bool has_alias_form(const std::string& alias) {
  auto in_alphabet = [](char c) { return kAliasAlphabet.find(c) != std::string_view::npos; };
  if (alias.size() < 8 || alias[0] != '~') return false;
  for (int i = 1; i < 8; ++i) {
    if (!in_alphabet(alias[i])) return false;
  }
  if (alias.size() == 8) return true;
  if (alias[8] != '.' || alias.size() < 10 || alias.size() > 12) return false;
  for (std::size_t i = 9; i < alias.size(); ++i) {
    if (!in_alphabet(alias[i])) return false;
  }
  return true;
}

TEST(DosName, CharacterSet) {
  const std::string accepted =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&'()-@^_`{}";
  for (int c = 0; c < 256; ++c) {
    bool expected = c != 0 && accepted.find(static_cast<char>(c)) != std::string::npos;
    EXPECT_EQ(is_dos_name_char(static_cast<unsigned char>(c)), expected) << c;
  }
  EXPECT_FALSE(is_dos_name_char('~'));
  EXPECT_FALSE(is_dos_name_char(' '));
  EXPECT_FALSE(is_dos_name_char('.'));
  EXPECT_FALSE(is_dos_name_char(0xE4));
}

TEST(DosName, ToUpperAscii) {
  EXPECT_EQ(to_upper_ascii("abc.Txt"), "ABC.TXT");
  EXPECT_EQ(to_upper_ascii("z{}~`@"), "Z{}~`@");
  EXPECT_EQ(to_upper_ascii("\xe4\xc3\xa4"), "\xe4\xc3\xa4");
  EXPECT_EQ(to_upper_ascii(""), "");
}

TEST(DosName, PlainNames) {
  const char* plain[] = {
      "A",
      "a",
      "readme",
      "README.TXT",
      "readme.txt",
      "ABCDEFGH",
      "abcdefgh.ijk",
      "X.Y",
      "1",
      "CLWARDEN.DIR",
      "x.$$$",
      "!#$%&'().-@^",
      "_`{}",
      "a.b",
      "Mixed.Cs",
      "12345678.123",
  };
  for (const char* name : plain) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_plain_dos_name(name));
    EXPECT_EQ(names_of({name}), std::vector<std::string>{to_upper_ascii(name)});
  }
}

TEST(DosName, NamesThatGetAnAlias) {
  const char* others[] = {
      // Long.
      "ABCDEFGHI",
      "readme.markdown",
      "abcdefghij.txt",
      "a.bcde",
      // Blanks.
      "my file",
      "A .TXT",
      " A",
      "A ",
      // Several dots, a leading or trailing dot, dots alone.
      "archive.tar.gz",
      "a.b.c",
      ".bashrc",
      ".a",
      "a.",
      ".",
      "..",
      "...",
      // Bytes above 127.
      "caf\xc3\xa9",
      "\xe4.txt",
      // Characters DOS forbids, wildcards, "~", control characters.
      "a+b",
      "a,b",
      "a;b",
      "a=b",
      "a[b]",
      "a|b",
      "a<b",
      "a>b",
      "a\"b",
      "a:b",
      "a*b",
      "a?b",
      "*",
      "?",
      "a~1",
      "~",
      "PROGRA~1",
      "a\tb",
      "a\\b",
      // Empty.
      "",
  };
  for (const char* name : others) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_plain_dos_name(name));
    std::vector<std::string> dos = names_of({name});
    ASSERT_EQ(dos.size(), 1u);
    EXPECT_EQ(dos[0], alias_of(name));
    EXPECT_TRUE(has_alias_form(dos[0])) << dos[0];
  }
}

// Fixed values: a change of the hash or the alias form breaks names that a previous run
// recorded, so it must show up here.
TEST(DosName, AliasesArePinned) {
  struct Case {
    const char* host;
    std::uint64_t hash;
    const char* alias;
  } cases[] = {
      {"readme.markdown", 0xedef7b456c31b61cull, "~_LU5XCZ.MAR"},
      {"My Document.docx", 0x75ce2772ec808c0full, "~6QJ7EFT.DOC"},
      {"a.txt", 0x042632feb41f8700ull, "~U9_YBLH.TXT"},
      {"A.TXT", 0x97822a2fa1a6fb0cull, "~36SDVL9.TXT"},
      {".bashrc", 0x05e6daa8b63ea77eull, "~05HYRSK"},
      {"archive.tar.gz", 0xafb39b7b14c20c7full, "~8NQI6UI.GZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(stable_name_hash(c.host), c.hash);
    EXPECT_EQ(alias_of(c.host), c.alias);
  }
  const Case second[] = {
      {"readme.markdown", 0x3cab46fc93958514ull, "~__L5NXN.MAR"},
      {"My Document.docx", 0x6829892a459056a4ull, "~R4RMCJ7.DOC"},
      {"a.txt", 0xb4778ecf823b80e9ull, "~OF2SU2F.TXT"},
      {"A.TXT", 0x1e7669ed8289d704ull, "~9G3ANKC.TXT"},
      {".bashrc", 0x11a0fc26fdb01c7eull, "~YQYI7FD"},
      {"archive.tar.gz", 0x9a99c7cf41ac3312ull, "~2FM85F5.GZ"},
  };
  for (const auto& c : second) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(second_name_hash(c.host), c.hash);
    EXPECT_EQ(second_alias_of(c.host), c.alias);
  }
}

TEST(DosName, AliasExtension) {
  struct Case {
    const char* host;
    const char* extension;  // what follows the 8-character base
  } cases[] = {
      {"file.markdown", ".MAR"},
      {"file.t-x-t", ".TXT"},  // only letters, digits and "_" count
      {"file.a_1b", ".A_1"},
      {"file.$$$", ""},  // none remain: no "."
      {"file.", ""},
      {"file", ""},
      {".hidden", ""},  // a "." at the first byte starts no extension
      {"..x", ".X"},
      {"a.b.cd", ".CD"},  // the last extension
      {"name.\xc3\xa9t\xc3\xa9", ".T"},
      {"x.~y~", ".Y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    std::string alias = alias_of(c.host);
    ASSERT_GE(alias.size(), 8u);
    EXPECT_EQ(alias.substr(8), c.extension);
    EXPECT_TRUE(has_alias_form(alias)) << alias;
  }
}

TEST(DosName, AliasIsCaseSensitiveAndUsesTheAlphabet) {
  EXPECT_NE(alias_of("Makefile.txt"), alias_of("makefile.txt"));
  std::set<char> seen;
  for (int i = 0; i < 5000; ++i) {
    std::string alias = alias_of("entry number " + std::to_string(i) + ".log");
    EXPECT_TRUE(has_alias_form(alias)) << alias;
    EXPECT_EQ(alias.substr(8), ".LOG");
    EXPECT_TRUE(is_plain_dos_name(alias.substr(1)));  // 8.3 in shape, but for the "~"
    seen.insert(alias.begin() + 1, alias.begin() + 8);
  }
  EXPECT_EQ(seen.size(), kAliasAlphabet.size());  // every symbol turns up
}

TEST(DosName, AliasSurvivesShaping) {
  // A listed alias, typed back as a path, names itself.
  for (const char* host : {"readme.markdown", "My Document.docx", ".bashrc"}) {
    std::string alias = alias_of(host);
    DosPath p = make_absolute("C:\\WINDOWS\\TEMP\\" + alias, PathForm::kShaped, Wildcards::kRefused,
                              [](char) { return true; });
    EXPECT_EQ(p.name, alias);
  }
}

TEST(DosName, CaseTwinsEachGetTheirAlias) {
  std::vector<std::string> hosts = {"a.txt", "A.TXT", "b.txt", "A.txt", "readme", "Other"};
  std::vector<std::string> dos = names_of(hosts);
  ASSERT_EQ(dos.size(), hosts.size());
  EXPECT_EQ(dos[0], alias_of("a.txt"));
  EXPECT_EQ(dos[1], alias_of("A.TXT"));
  EXPECT_EQ(dos[3], alias_of("A.txt"));
  EXPECT_EQ(dos[2], "B.TXT");
  EXPECT_EQ(dos[4], "README");
  EXPECT_EQ(dos[5], "OTHER");
  EXPECT_NE(dos[0], dos[1]);
  EXPECT_NE(dos[1], dos[3]);
}

TEST(DosName, NoTwinWithoutAnotherEntry) {
  // A name is never its own twin, and an alias never makes a plain name a twin.
  std::vector<std::string> hosts = {"x.txt", alias_of("y.txt"), "y.txt"};
  std::vector<std::string> dos = names_of(hosts);
  EXPECT_EQ(dos[0], "X.TXT");
  EXPECT_EQ(dos[1], alias_of(alias_of("y.txt")));  // a host name with "~" gets an alias
  EXPECT_EQ(dos[2], "Y.TXT");
}

TEST(DosName, NameDependsOnTheEntryAlone) {
  // Every non-twin keeps its DOS name whatever else the directory holds or in what order.
  const std::vector<std::string> alone = {"keep.txt", "long file name.txt", "caf\xc3\xa9"};
  const std::vector<std::string> expected = names_of(alone);
  EXPECT_EQ(expected[0], "KEEP.TXT");
  EXPECT_EQ(expected[1], alias_of("long file name.txt"));
  EXPECT_EQ(expected[2], alias_of("caf\xc3\xa9"));

  std::vector<std::string> crowd = {"new entry.txt", "caf\xc3\xa9",        "z",  "keep.txt",
                                    "Z.TXT",         "long file name.txt", "a b"};
  std::vector<std::string> dos = names_of(crowd);
  EXPECT_EQ(dos[3], expected[0]);
  EXPECT_EQ(dos[5], expected[1]);
  EXPECT_EQ(dos[1], expected[2]);
  EXPECT_EQ(dos[2], "Z");
  EXPECT_EQ(dos[4], "Z.TXT");
}

TEST(DosName, EmptyDirectory) { EXPECT_TRUE(names_of({}).empty()); }

TEST(DosName, ManyNamesQuickly) {
  // 1,000,000 entries, many of them twins: must finish well inside the test timeout.
  std::vector<std::string> hosts;
  hosts.reserve(1'000'000);
  for (int i = 0; i < 500'000; ++i) {
    hosts.push_back("f" + std::to_string(i));
    hosts.push_back(i % 2 ? "F" + std::to_string(i) : "entry " + std::to_string(i) + ".dat");
  }
  std::vector<std::string> dos = names_of(hosts);
  ASSERT_EQ(dos.size(), hosts.size());
  EXPECT_EQ(dos[0], "F0");            // "f0" beside "entry 0.dat"
  EXPECT_EQ(dos[2], alias_of("f1"));  // "f1" beside "F1": twins
  EXPECT_EQ(dos[3], alias_of("F1"));
  EXPECT_EQ(dos[1], alias_of("entry 0.dat"));
}

TEST(DosName, CollidingAliasesGiveWayToSecondAliases) {
  // Two long names with one alias: each goes by its second alias, and nothing is ambiguous.
  ASSERT_EQ(alias_of("scratch file 175376.txt"), alias_of("scratch file 332507.txt"));
  const std::vector<DosNaming> naming =
      dos_names_of({"A", "scratch file 175376.txt", "b", "scratch file 332507.txt", "c d"});
  const std::vector<DosNaming> expected = {{"A", false},
                                           {second_alias_of("scratch file 175376.txt"), false},
                                           {"B", false},
                                           {second_alias_of("scratch file 332507.txt"), false},
                                           {alias_of("c d"), false}};
  EXPECT_EQ(naming, expected);
  EXPECT_TRUE(has_alias_form(second_alias_of("scratch file 175376.txt")));
  EXPECT_TRUE(dos_names_of({}).empty());
}

}  // namespace
}  // namespace cw
