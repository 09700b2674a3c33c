#include <gtest/gtest.h>

#include "phases/listing_cutter.h"
#include "test_support.h"

namespace cw {
namespace {

// Each kind of listing line goes through the index rebuild itself in upkeep_phases_test;
// here, the three fields and the skip rule that its steps call.
TEST(ListingCutter, FieldsHoldOnlyExistingCharacters) {
  EXPECT_EQ(listing_extension("ABCDEFGHI"), "");
  EXPECT_EQ(listing_type("ABCDEFGH TXT  "), "");
  EXPECT_EQ(listing_type("ABCDEFGH TXT   <DI"), "<DI");
  EXPECT_EQ(listing_field("A  ", 1, 8), "A");
  EXPECT_EQ(listing_field("A \t ", 1, 8), "A \t");
  const std::string line = test::listing_columns("NAME", "EXT", "<DIR>", " tail");
  EXPECT_EQ(listing_name(line), "NAME");
  EXPECT_EQ(listing_extension(line), "EXT");
  EXPECT_EQ(listing_type(line), "<DIR>");
}

TEST(ListingCutter, SkipsEmptyLinesAndThoseBeginningWithABlankOrADot) {
  for (const char* line : {"", " ", " A", ".", "..", ".A"})
    EXPECT_TRUE(is_skipped_listing_line(line)) << line;
  for (const char* line : {"A", "\t", "A ", "A."})
    EXPECT_FALSE(is_skipped_listing_line(line)) << line;
}

}  // namespace
}  // namespace cw
