// The interpreter's DIR output through the index rebuild: the built interpreter writes the
// listing, the rebuild reads it back and writes the index.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fakes.h"
#include "phases/upkeep_phases.h"
#include "run/console.h"
#include "run/error_policy.h"
#include "shell_listing_fixture.h"
#include "shell_test_helpers.h"

namespace cw {
namespace {

class DirListingCut : public test::MixedTempDirectory {
 protected:
  // Runs the rebuild over `temp_directory`; the listing command runs in the built
  // interpreter on the mapped drive, and its listing file is handed to the in-memory files.
  // Returns the index file's lines.
  std::vector<std::string> rebuild(const std::string& temp_directory) {
    test::FakeDisplay display;
    test::FakeKeyboard keyboard;
    test::StringOutput out;
    Console console(display, keyboard, nullptr);
    ErrorPolicy policy(console, files, out, keyboard, false);
    Upkeep upkeep{console, files, [this](std::string_view line) {
                    commands.emplace_back(line);
                    EXPECT_EQ(test::run_interpreter(std::string(line)), "") << line;
                    files.files["C:\\CLWARDEN.$$$"] = listing = read_file("CLWARDEN.$$$");
                  }};
    index_rebuild(upkeep, policy, TempFolder{temp_directory});
    EXPECT_EQ(keyboard.waits, 0);
    EXPECT_EQ(files.files.count("C:\\CLWARDEN.$$$"), 0u);
    return test::crlf_lines(files.files.at("C:\\CLWARDEN.IDX"));
  }

  test::FakeDosFiles files;
  std::vector<std::string> commands;
  std::string listing;  // what the interpreter wrote
};

TEST_F(DirListingCut, IndexNamesEveryListedEntryAndNothingElse) {
  std::map<std::string, int> indexed;
  for (const std::string& entry : rebuild("C:\\WINDOWS\\TEMP\\")) ++indexed[entry];
  EXPECT_EQ(commands, std::vector<std::string>{"DIR C:\\WINDOWS\\TEMP\\ > C:\\CLWARDEN.$$$"});
  std::map<std::string, int> expected;
  for (const auto& [dos_name, host_name] : expected_entries()) expected[dos_name] = 1;
  EXPECT_EQ(indexed, expected) << listing;
  // Sanity of the expectation itself: the plain names, both kinds of subdirectory, the
  // link as a file; nothing hidden or system.
  for (const char* name :
       {"README.TXT", "NOTES.TXT", "MAKEFILE", "CACHE\\", "OLD.BAK\\", "EMPTY\\", "LINK.LNK"})
    EXPECT_EQ(expected.count(name), 1u) << name;
  EXPECT_EQ(expected.size(), 15u);
}

TEST_F(DirListingCut, MissingOrEmptyDirectoryGivesNoEntry) {
  for (const char* path : {"C:\\WINDOWS\\TEMP\\NOPE\\", "C:\\WINDOWS\\TEMP\\EMPTY\\",
                           "C:\\WINDOWS\\TEMP\\README.TXT", "Q:\\TEMP\\"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(rebuild(path), std::vector<std::string>{});
    EXPECT_NE(listing, "");  // the interpreter did write something: a message, headings
  }
}

}  // namespace
}  // namespace cw
