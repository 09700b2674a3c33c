// Host names that mean something to a shell, to DOS, or to the listing's columns: each is
// recorded once and deleted by the next run like any other entry, and nothing else goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos_name.h"
#include "upkeep_safety_fixture.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class NameAttack : public test::SafetyTest {};

const std::vector<std::string>& hostile_names() {
  static const std::vector<std::string> names = {
      ";",
      "a;rm -rf x",
      "&",
      "a&&b",
      "|",
      "x|y",
      ">",
      "a > C:\\BYSTANDR.TXT",
      "<in",
      "$(touch PWNED)",
      "`touch PWNED`",
      "%PATH%",
      "%COMSPEC%.BAT",
      "-rf",
      "--help",
      "-",
      "/Y",  // not a valid host name: skipped below
      "a\nb",
      "line\r\nBYSTANDR.TXT",
      "x\r\n..\\..\\BYSTANDR.TXT",
      "tab\there",
      std::string("\xe9t\xe9.txt"),
      std::string("\xff\xfe"),
      std::string(255, 'n'),
      std::string(251, 'e') + ".txt",
      "CON",
      "NUL.TXT",
      "NUL",
      "AUX",
      "PRN.LOG",
      "COM1",
      "LPT1.DOC",
      "CLOCK$",
      "*",
      "*.*",
      "?.TXT",
      "..\\..\\BYSTANDR.TXT",
      "C:\\BYSTANDR.TXT",
      "..\\",
      "~ALIAS~1.TXT",
      "CLWARDEN.IDX",
      "CLWARDEN.$$$",
      "COMMAND.COM",
      "\"quoted\"",
      "'single'",
      "a=b,c+d[e]",
      " leading blank",
      "trailing blank ",
      "...",
      "a..b",
  };
  return names;
}

bool valid_host_name(const std::string& name) {
  return name.find('/') == std::string::npos && name != "." && name != "..";
}

// A host name beginning with "." is hidden: never listed, never deleted.
bool hidden(const std::string& name) { return name.front() == '.'; }

// The program runs with its working directory in a scratch folder, so that anything that
// handed a name to a shell would leave PWNED there.
test::ProgramResult run_in(const fs::path& directory) {
  const fs::path saved = fs::current_path();
  fs::current_path(directory);
  test::ProgramResult result = test::run_program(test::program_path(), {});
  fs::current_path(saved);
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.output.find("awry"), std::string::npos) << result.output;
  return result;
}

TEST_F(NameAttack, FilesAndDirectoriesWithHostileNames) {
  test::ScratchDir working;
  std::vector<std::string> names;
  for (const std::string& name : hostile_names())
    if (valid_host_name(name)) names.push_back(name);
  for (const std::string& name : names) {
    test::SafetyTest::put(temp_host(name), "hostile", 0644);
    // The same name as a directory with something inside, in a folder of its own so that
    // the file and the directory do not meet.
    fs::create_directories(temp_host("DIRS") / name / "inside");
    test::SafetyTest::put(temp_host("DIRS") / name / "inside" / "f", "f", 0644);
  }
  // Run 1 lists the top (files and DIRS) and records each entry on one line of its own.
  run_in(working.path());
  const std::string index = read_file("CLWARDEN.IDX");
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = index.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  const auto shown = std::count_if(names.begin(), names.end(), [](auto& n) { return !hidden(n); });
  EXPECT_EQ(lines, static_cast<std::size_t>(shown) + 1) << index;  // every name, and DIRS
  EXPECT_EQ(index.find('\n'), index.find("\r\n") + 1) << "a line was broken: " << index;
  for (const char* line : {"BYSTANDR.TXT\r\n", "..\\", "*", "?"})
    EXPECT_EQ(index.find(line), std::string::npos) << line << " in " << index;

  // What comes after run 1 stays in run 2: among it, the names that a broken line or a
  // misread name would have hit.
  make(temp("BYSTANDR.TXT"), "newcomer");
  make(temp("LATER.TXT"), "newcomer");
  make(temp("NEWCOMER"), "newcomer");
  const auto drive_before = drive_outside_temp();
  run_in(working.path());
  for (const std::string& name : names)
    EXPECT_EQ(fs::exists(fs::symlink_status(temp_host(name))), hidden(name)) << name;
  EXPECT_FALSE(exists(temp("DIRS")));
  for (const char* kept : {"BYSTANDR.TXT", "LATER.TXT", "NEWCOMER"})
    EXPECT_EQ(read_file(temp(kept)), "newcomer") << kept;
  EXPECT_EQ(drive_outside_temp(), drive_before);
  EXPECT_FALSE(fs::exists(working.path() / "PWNED"));
  EXPECT_TRUE(fs::is_empty(working.path()));
  expect_outside_untouched();
}

// The same names inside a tree that DELTREE removes, in a directory whose own name is
// hostile too.
TEST_F(NameAttack, HostileNamesInsideARemovedTree) {
  for (const char* top : {"-rf", "NUL", "a > NUL", "%PATH%", "CON"}) {
    SCOPED_TRACE(top);
    const fs::path tree = temp_host(top);
    for (const std::string& name : hostile_names())
      if (valid_host_name(name)) {
        fs::create_directories(tree / name);
        test::SafetyTest::put(tree / name / name, "x", 0644);
      }
    run();
    make(temp("LATER.TXT"), "newcomer");
    run();
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(read_file(temp("LATER.TXT")), "newcomer");
    fs::remove(temp_host("LATER.TXT"));
    run();  // forgets LATER.TXT
    expect_outside_untouched();
    EXPECT_TRUE(exists("BYSTANDR.TXT"));
  }
}

// A newcomer cannot take over a recorded entry's DOS name: a host name that reads like
// the recorded alias gets an alias of its own, and a case twin makes both names
// ambiguous, which deletes nothing.
TEST_F(NameAttack, NewcomersThatImitateARecordedName) {
  const std::string long_name = "Report for January.docx";
  make(temp(long_name), "old");
  make(temp("plain.txt"), "old");
  run();
  const std::string alias = alias_of(long_name);
  ASSERT_NE(read_file("CLWARDEN.IDX").find(alias + "\r\n"), std::string::npos);
  make(temp(alias), "imitation");   // the alias as a host name
  make(temp("PLAIN.TXT"), "twin");  // a case twin of plain.txt
  run();
  EXPECT_FALSE(exists(temp(long_name)));
  EXPECT_EQ(read_file(temp(alias)), "imitation");
  EXPECT_EQ(read_file(temp("PLAIN.TXT")), "twin");
  EXPECT_EQ(read_file(temp("plain.txt")), "old");  // ambiguous now: kept, never guessed
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
