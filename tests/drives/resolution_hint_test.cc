// Hints from the program to the interpreter: a hinted lookup gives the answer of the full
// lookup, and every hint that the host does not confirm is dropped for the full lookup.
#include "drives/resolution_hint.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dos_error.h"
#include "dos/dos_name.h"
#include "drives/drive_map.h"
#include "drives/host_tree.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;
using test::error_of;

// What one lookup of a DOS name in C:\WINDOWS\TEMP gave: the entry through find(), and the
// directory through directory() (its host path, or the error it raised).
struct Answer {
  std::string found;  // "host name|DOS name|kind|hidden", or "(none)"
  std::string opened;
  friend bool operator==(const Answer&, const Answer&) = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << answer.found << " / " << answer.opened;
}

Answer answer_of(HostTree& tree, const std::string& dos_name) {
  Answer answer;
  HostDirectory& temp = tree.directory('C', {"WINDOWS", "TEMP"});
  const IndexedEntry* entry = tree.find(temp, dos_name);
  answer.found = entry ? entry->host_name + "|" + entry->dos_name + "|" +
                             std::to_string(static_cast<int>(entry->kind)) + "|" +
                             (entry->hidden ? "hidden" : "shown")
                       : "(none)";
  try {
    answer.opened = tree.directory('C', {"WINDOWS", "TEMP", to_upper_ascii(dos_name)}).host_path;
  } catch (const DosError& failure) {
    answer.opened = "error " + std::to_string(failure.number());
  }
  return answer;
}

class ResolutionHintTest : public test::TempDrive {
 protected:
  void SetUp() override {
    test::TempDrive::SetUp();
    drives_ = DriveMap::from_environment();
  }

  void make_dir(const std::string& name) { fs::create_directory(host("WINDOWS/TEMP/" + name)); }
  void make_file(const std::string& name) { std::ofstream(host("WINDOWS/TEMP/" + name)).put('x'); }

  // The hints that the program's tree gives for DELTREE's path to `dos_name`.
  std::string hints_for(const std::string& dos_name) {
    HostTree program(drives_);
    return program.hints_for("C:\\WINDOWS\\TEMP\\" + dos_name + "\\");
  }

  // The answer of an interpreter's tree that has `hints`.
  Answer hinted(const std::string& hints, const std::string& dos_name) {
    HostTree tree(drives_, Lookups::kSingle);
    tree.use_hints(ResolutionHints::parse(hints));
    return answer_of(tree, dos_name);
  }
  Answer full(const std::string& dos_name) {
    HostTree tree(drives_, Lookups::kSingle);
    return answer_of(tree, dos_name);
  }

  DriveMap drives_;
};

TEST_F(ResolutionHintTest, TextRoundTripsAndDamageIsLeftOut) {
  ResolutionHints hints;
  hints.add("C:\\WINDOWS", {"windows", {2049, 12}});
  hints.add("C:\\WINDOWS\\TEMP\\~ABCDEFG", {std::string("a;b,c=\xff\x01 d"), {7, 1u << 31}});
  const ResolutionHints back = ResolutionHints::parse(hints.text());
  ASSERT_NE(back.find("C:\\WINDOWS"), nullptr);
  EXPECT_EQ(back.find("C:\\WINDOWS")->host_name, "windows");
  EXPECT_EQ(back.find("C:\\WINDOWS")->identity.device, 2049u);
  EXPECT_EQ(back.find("C:\\WINDOWS")->identity.inode, 12u);
  ASSERT_NE(back.find("C:\\WINDOWS\\TEMP\\~ABCDEFG"), nullptr);
  EXPECT_EQ(back.find("C:\\WINDOWS\\TEMP\\~ABCDEFG")->host_name, "a;b,c=\xff\x01 d");
  struct Case {
    const char* text;
  } damaged[] = {{""},
                 {";;;"},
                 {"C:\\A,1,2"},       // no host name
                 {"C:\\A,1,2,6"},     // half a byte
                 {"C:\\A,1,2,zz"},    // not hexadecimal
                 {"C:\\A,x,2,61"},    // no device
                 {"C:\\A,1,-2,61"},   // no inode
                 {"C:\\A,1,2,2f"},    // "/"
                 {"C:\\A,1,2,00"},    // NUL
                 {"C:\\A,1,2,2e2e"},  // ".."
                 {"C:\\A,1,99999999999999999999999,61"}};
  for (const Case& c : damaged) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(ResolutionHints::parse(c.text).empty());
  }
  // A damaged record leaves the others.
  EXPECT_NE(ResolutionHints::parse("C:\\A,1,2,zz;C:\\B,1,2,62").find("C:\\B"), nullptr);
}

TEST_F(ResolutionHintTest, HostNamesBearOnlyTheirOwnDosNames) {
  EXPECT_TRUE(may_bear_dos_name("work", "WORK"));
  EXPECT_TRUE(may_bear_dos_name("work", alias_of("work")));  // as a case twin
  EXPECT_TRUE(may_bear_dos_name("Work folder", alias_of("Work folder")));
  EXPECT_TRUE(may_bear_dos_name("Work folder", second_alias_of("Work folder")));
  EXPECT_FALSE(may_bear_dos_name("Work folder", alias_of("Work Folder")));
  EXPECT_FALSE(may_bear_dos_name("work", "WORKS"));
  EXPECT_FALSE(may_bear_dos_name("Work folder", "WORKFOLD"));
  EXPECT_FALSE(may_bear_dos_name("", ""));
}

// Every name of a directory with twins, collisions, links, FIFOs and hidden entries: the
// hint that the program gives leads the interpreter to the answer of the full lookup.
TEST_F(ResolutionHintTest, HintedLookupsAnswerAsTheFullLookup) {
  for (const char* name :
       {"WORK", "dup", "DUP", "Work folder 1", "scratch file 175376.txt", "scratch file 332507.txt",
        "long name 74353.txt", "f0139878.txt", ".cache", "Sub"})
    make_dir(name);
  for (const char* name : {"F0139878.TXT", "file.txt", "sub"}) make_file(name);
  fs::create_symlink("WORK", host("WINDOWS/TEMP/LINKDIR"));
  ASSERT_EQ(mkfifo(host("WINDOWS/TEMP/PIPE").c_str(), 0644), 0);

  std::set<std::string> queries = {"NOSUCH", "~AAAAAAA.TXT", "LINKDIR", "PIPE", "FILE.TXT"};
  for (const auto& item : fs::directory_iterator(host("WINDOWS/TEMP"))) {
    const std::string name = item.path().filename().string();
    queries.insert(alias_of(name));
    queries.insert(second_alias_of(name));
    if (is_plain_dos_name(name)) queries.insert(to_upper_ascii(name));
  }
  int hinted_count = 0;
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    const std::string hints = hints_for(query);
    const ResolutionHints parsed = ResolutionHints::parse(hints);
    // The folders above are always hinted; the entry itself when it is a directory.
    EXPECT_NE(parsed.find("C:\\WINDOWS\\TEMP"), nullptr);
    if (parsed.find("C:\\WINDOWS\\TEMP\\" + query)) ++hinted_count;
    EXPECT_EQ(hinted(hints, query), full(query));
  }
  // WORK, the second aliases of the colliding pair and of the twin colliding with a long
  // name, the aliases of "Work folder 1", "dup", "DUP", ".cache" and "Sub" (twin of "sub").
  EXPECT_EQ(hinted_count, 10);
}

TEST_F(ResolutionHintTest, HintsTheHostDoesNotConfirmAreDropped) {
  enum class Hint { kGood, kOtherHostName, kOtherIdentity };
  // The program's hints for WORK, or the same with the entry's record changed.
  auto hints_of = [&](Hint which) {
    const std::string good = hints_for("WORK");
    if (which == Hint::kGood) return good;
    const ResolutionHints parsed = ResolutionHints::parse(good);
    HintedDirectory work = *parsed.find("C:\\WINDOWS\\TEMP\\WORK");
    if (which == Hint::kOtherHostName) {  // a directory of its own, with its own identity
      make_dir("other");
      struct stat st {};
      EXPECT_EQ(::stat(host("WINDOWS/TEMP/other").c_str(), &st), 0);
      work = {"other", {st.st_dev, st.st_ino}};
    }
    if (which == Hint::kOtherIdentity) work.identity.inode += 1000;
    ResolutionHints changed;
    changed.add("C:\\WINDOWS\\TEMP", *parsed.find("C:\\WINDOWS\\TEMP"));
    changed.add("C:\\WINDOWS\\TEMP\\WORK", work);
    return changed.text();
  };
  struct Case {
    const char* what;
    Hint hint;
    std::function<void()> change;  // what happens to the folder after the hint was made
  } cases[] = {
      {"renamed away, another spelling made", Hint::kGood,
       [&] {
         fs::rename(host("WINDOWS/TEMP/WORK"), host("WINDOWS/TEMP/gone"));
         make_dir("work");
       }},
      {"replaced by a file", Hint::kGood,
       [&] {
         fs::remove(host("WINDOWS/TEMP/WORK"));
         make_file("WORK");
       }},
      {"replaced by a link to a directory", Hint::kGood,
       [&] {
         fs::rename(host("WINDOWS/TEMP/WORK"), host("WINDOWS/TEMP/real"));
         fs::create_directory_symlink("real", host("WINDOWS/TEMP/WORK"));
       }},
      {"replaced by a FIFO", Hint::kGood,
       [&] {
         fs::remove(host("WINDOWS/TEMP/WORK"));
         ASSERT_EQ(mkfifo(host("WINDOWS/TEMP/WORK").c_str(), 0644), 0);
       }},
      {"replaced by another directory that has a twin now", Hint::kGood,
       [&] {
         fs::rename(host("WINDOWS/TEMP/WORK"), host("WINDOWS/TEMP/gone"));
         make_dir("WORK");
         make_dir("work");
       }},
      {"removed", Hint::kGood, [&] { fs::remove(host("WINDOWS/TEMP/WORK")); }},
      {"the temp folder itself swapped", Hint::kGood,
       [&] {
         fs::rename(host("WINDOWS/TEMP"), host("WINDOWS/OLD"));
         fs::create_directories(host("WINDOWS/TEMP/work"));
       }},
      {"a host name that does not bear the DOS name", Hint::kOtherHostName, [] {}},
      {"an identity that is not the entry's", Hint::kOtherIdentity, [&] { make_dir("work"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(host("WINDOWS"));
    fs::create_directories(host("WINDOWS/TEMP"));
    make_dir("WORK");
    const std::string hints = hints_of(c.hint);
    c.change();
    EXPECT_EQ(hinted(hints, "WORK"), full("WORK"));
  }
}

// A hint that the host confirms is used without reading the folder: the answer is the one
// of the program's read, which a twin made since does not change (the birth-time guard
// keeps such a newcomer, whichever name it is reached by).
TEST_F(ResolutionHintTest, AConfirmedHintIsTheProgramsAnswer) {
  make_dir("WORK");
  const std::string hints = hints_for("WORK");
  make_dir("work");
  EXPECT_EQ(full("WORK").found, "(none)");
  const Answer answer = hinted(hints, "WORK");
  EXPECT_EQ(answer.found, "WORK|WORK|1|shown");
  EXPECT_EQ(answer.opened, host("WINDOWS/TEMP/WORK").string());
}

TEST_F(ResolutionHintTest, NoHintsForWhatTheProgramCannotResolve) {
  make_file("FILE.TXT");
  EXPECT_EQ(hints_for("NOSUCH").find("NOSUCH"), std::string::npos);
  EXPECT_EQ(ResolutionHints::parse(hints_for("FILE.TXT")).find("C:\\WINDOWS\\TEMP\\FILE.TXT"),
            nullptr);
  HostTree program(drives_);
  EXPECT_EQ(program.hints_for("C:\\"), "");
  EXPECT_EQ(program.hints_for("Q:\\WINDOWS\\"), "");
  EXPECT_EQ(program.hints_for("C:\\NOSUCH\\TEMP\\"), "");
  EXPECT_EQ(program.hints_for("C:\\BAD|NAME"), "");
}

}  // namespace
}  // namespace cw
