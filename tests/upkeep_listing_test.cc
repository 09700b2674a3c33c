// The interpreter's DIR output cut exactly as the index rebuild cuts it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shell_listing_fixture.h"
#include "shell_test_helpers.h"
#include "upkeep/listing_cutter.h"

namespace cw {
namespace {

class DirListingCut : public test::MixedTempDirectory {};

TEST_F(DirListingCut, IndexNamesEveryListedEntryAndNothingElse) {
  const std::string output = test::run_interpreter("DIR C:\\WINDOWS\\TEMP\\ > C:\\CLWARDEN.$$$");
  EXPECT_EQ(output, "");
  std::map<std::string, int> indexed;
  for (const std::string& line : test::crlf_lines(read_file("CLWARDEN.$$$")))
    if (auto entry = index_entry_for(line)) ++indexed[*entry];
  std::map<std::string, int> expected;
  for (const auto& [dos_name, host_name] : expected_entries()) expected[dos_name] = 1;
  EXPECT_EQ(indexed, expected);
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
    test::run_interpreter(std::string("DIR ") + path + " > C:\\CLWARDEN.$$$");
    const std::string listing = read_file("CLWARDEN.$$$");
    EXPECT_NE(listing, "") << path;
    for (const std::string& line : test::crlf_lines(listing))
      EXPECT_EQ(index_entry_for(line), std::nullopt) << path << ": " << line;
  }
}

}  // namespace
}  // namespace cw
