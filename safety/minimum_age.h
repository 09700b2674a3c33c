// The minimum age: how long an entry must have been in the temp folder, by the later of
// its birth and status-change times, before a run deletes it. It holds on top of the rule
// that an entry goes only in the run after the listing that saw it, so that a timer that
// runs often still leaves fresh scratch alone for as long as the administrator asks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cw {

inline constexpr const char* kMinimumAgeVariable = "CLEARWARDEN_MIN_AGE";
// Time spans that can be read, for the words that say one could not be.
inline constexpr const char* kMinimumAgeExamples = "90s, 30min, 12h, 2d or 1w";

// The longest span taken: a larger one is surely a slip, and would overflow the clock.
inline constexpr std::int64_t kLongestMinimumAge = 100LL * 366 * 24 * 3600;

struct MinimumAge {
  std::int64_t seconds = 0;  // 0: no minimum age
  std::string text;          // the value as it was given, for the log and the check
  std::string problem;       // why the value cannot be read; empty when it can
};

// A time span: one or more whole numbers each followed by a unit (s, min, h, d, w, with
// their long forms), blanks allowed between the parts: "90s", "30min", "12h", "2d",
// "1w", "1h 30min". "0" alone is no minimum age. Sets `why` and returns nullopt for
// anything else, "m" included (minutes or months?).
std::optional<std::int64_t> parse_time_span(std::string_view text, std::string& why);

// The minimum age that CLEARWARDEN_MIN_AGE sets in `environment` (the process's when
// null); unset or empty is none.
MinimumAge minimum_age_from_environment(char* const* environment = nullptr);

}  // namespace cw
