// The minimum age as CLEARWARDEN_MIN_AGE gives it: the time spans that read, and the slips
// that must clean nothing rather than be read as something else.
#include "safety/minimum_age.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cw {
namespace {

// Spans add up part by part, with or without blanks between them: "1d12h30min15s" is 86400 + 43200
// + 1800 + 15 = 131415 seconds. A bare "0" reads without a unit, while the bare "12" of the next
// test is refused.
TEST(MinimumAge, TimeSpansRead) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  } cases[] = {
      {"90s", 90},
      {"30min", 1800},
      {"12h", 43200},
      {"2d", 172800},
      {"1w", 604800},
      {"0", 0},
      {"0s", 0},
      {"1h30min", 5400},
      {"1h 30min", 5400},
      {" 2 days ", 172800},
      {"3 weeks", 1814400},
      {"1d12h30min15s", 131415},
      {"5sec", 5},
      {"1hour", 3600},
  };
  for (const Case& c : cases) {
    std::string why;
    const std::optional<std::int64_t> seconds = parse_time_span(c.text, why);
    // Must stop the test here: reading an empty optional below would be undefined.
    ASSERT_TRUE(seconds) << c.text << ": " << why;
    EXPECT_EQ(*seconds, c.seconds) << c.text;
  }
}

// The limit holds for the sum too: each "5200w" is 36400 days, under 100 years, but two make 72800
// days.
TEST(MinimumAge, SlipsAreRefusedWithTheirReason) {
  struct Case {
    const char* text;
    // A fragment looked for anywhere in the reason, so the wording around it may change.
    const char* why_holds;
  } cases[] = {
      {"", "empty"},
      {"  ", "empty"},
      {"12", "unit"},
      {"5m", "minutes or months"},
      {"1y", "no unit"},
      {"2 d h", "whole number"},
      {"-1d", "whole number"},
      {"1.5h", "unit"},
      {"h", "whole number"},
      {"36601d", "100 years"},
      {"99999999999999999999s", "too large"},
      {"5200w 5200w", "100 years"},
      {"1d;rm", "whole number"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(parse_time_span(c.text, why)) << c.text;
    EXPECT_NE(why.find(c.why_holds), std::string::npos) << c.text << ": " << why;
  }
}

TEST(MinimumAge, TakenFromTheEnvironment) {
  struct Case {
    std::vector<const char*> environment;
    // Stays 0 for a refused value as for an unset one; only the problem text tells them apart.
    std::int64_t seconds;
    bool problem;
  } cases[] = {
      {{"HOME=/x"}, 0, false},
      {{"CLEARWARDEN_MIN_AGE="}, 0, false},
      {{"CLEARWARDEN_MIN_AGE=2d"}, 172800, false},
      {{"CLEARWARDEN_MIN_AGEX=2d", "CLEARWARDEN_MIN_AGE=90s"}, 90, false},
      {{"CLEARWARDEN_MIN_AGE=2 parsecs"}, 0, true},
  };
  for (Case& c : cases) {
    // The array ends at a null pointer, as environ does. Append it before taking data(), since
    // growing the vector may move its elements.
    c.environment.push_back(nullptr);
    const MinimumAge age =
        minimum_age_from_environment(const_cast<char* const*>(c.environment.data()));
    EXPECT_EQ(age.seconds, c.seconds) << c.environment[0];
    EXPECT_EQ(!age.problem.empty(), c.problem) << c.environment[0];
  }
}

}  // namespace
}  // namespace cw
