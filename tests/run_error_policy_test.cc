#include <gtest/gtest.h>

#include "run/error_policy.h"

namespace cw {
namespace {

// The tolerated and fatal numbers, as one table over every error number.
TEST(ToleratedErrorList, SubstringRuleGivesExactlyElevenNumbers) {
  const std::vector<int> tolerated = {5, 6, 7, 52, 53, 64, 68, 70, 71, 75, 76};
  for (int n = 1; n <= 255; ++n) {
    bool expected = std::find(tolerated.begin(), tolerated.end(), n) != tolerated.end();
    EXPECT_EQ(is_tolerated(n), expected) << n;
  }
  EXPECT_EQ(kToleratedErrorList.size(), 25u);
}

}  // namespace
}  // namespace cw
