// The two command lines a run passes to the interpreter, and the 124 characters that hold
// them: the listing's and the tree command's words, and the length at which each stops
// fitting.
#include "phases/command_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace cw {
namespace {

TEST(CommandLines, TheListingAndTheTreeCommandInTheirWords) {
  EXPECT_EQ(listing_command_line("C:\\WINDOWS\\TEMP\\"),
            "DIR C:\\WINDOWS\\TEMP\\ > C:\\CLWARDEN.$$$");
  EXPECT_EQ(tree_command_line("T:\\", "SUB\\"), "DELTREE /Y T:\\SUB\\ > NUL");
  EXPECT_TRUE(is_listing_command(listing_command_line("T:\\")));
  EXPECT_FALSE(is_listing_command(tree_command_line("T:\\", "SUB\\")));
}

// A line of exactly 124 characters is passed, one of 125 is not; a temp folder whose listing
// line would be 125 is said to be one that no run can record, with the longest path that fits.
TEST(CommandLines, OneHundredAndTwentyFourCharactersAndNoMore) {
  EXPECT_TRUE(fits_command_line(std::string(124, 'X')));
  EXPECT_FALSE(fits_command_line(std::string(125, 'X')));
  const std::size_t words = listing_command_line("").size();
  const std::string longest = "T:\\" + std::string(124 - words - 4, 'A') + "\\";
  ASSERT_EQ(listing_command_line(longest).size(), 124u);
  EXPECT_EQ(listing_line_problem(longest), std::nullopt);
  const std::string one_more = "T:\\" + std::string(124 - words - 3, 'A') + "\\";
  const std::optional<std::string> problem = listing_line_problem(one_more);
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("would be 125 characters, over the 124"), std::string::npos) << *problem;
  EXPECT_NE(problem->find("a path of at most " + std::to_string(longest.size())), std::string::npos)
      << *problem;
}

}  // namespace
}  // namespace cw
