/*
 * Turns a written time span such as "1h 30min" into seconds and reads the minimum age from the
 * environment with it. The parser takes one number and unit at a time, looks the unit up in a
 * fixed table and adds to a running total. One bad part rejects the whole value with a reason,
 * which the environment reader keeps as the problem while the age stays at zero seconds.
 */
#include "safety/minimum_age.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "host/environment_value.h"

namespace cw {
namespace {

struct Unit {
  std::string_view name;
  std::int64_t seconds;
};

constexpr std::array<Unit, 18> kUnits{{
    {"s", 1},
    {"sec", 1},
    {"second", 1},
    {"seconds", 1},
    {"min", 60},
    {"minute", 60},
    {"minutes", 60},
    {"h", 3600},
    {"hour", 3600},
    {"hours", 3600},
    {"d", 86400},
    {"day", 86400},
    {"days", 86400},
    {"w", 604800},
    {"week", 604800},
    {"weeks", 604800},
    {"hr", 3600},
    {"mins", 60},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Matches the exact spelling, lower case only: "H" or "Min" is no unit.
std::optional<std::int64_t> unit_seconds(std::string_view name) {
  for (const Unit& unit : kUnits)
    if (unit.name == name) return unit.seconds;
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_time_span(std::string_view text, std::string& why) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  // Tested before the loop, which would refuse a bare number for its missing unit.
  if (text == "0") return 0;
  std::int64_t total = 0;
  bool any = false;
  while (!text.empty()) {
    std::size_t digits = 0;
    while (digits < text.size() && is_digit(text[digits])) ++digits;
    // Twelve digits at most always fit in 64 bits, so strtoll below cannot overflow.
    if (digits == 0 || digits > 12) {
      why = digits ? "a number too large" : "a whole number was expected";
      return std::nullopt;
    }
    const std::int64_t number =
        std::strtoll(std::string(text.substr(0, digits)).c_str(), nullptr, 10);
    text.remove_prefix(digits);
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    std::size_t letters = 0;
    while (letters < text.size() && is_letter(text[letters])) ++letters;
    const std::string_view name = text.substr(0, letters);
    if (name.empty()) {
      why = "each number needs its unit (s, min, h, d or w)";
      return std::nullopt;
    }
    const std::optional<std::int64_t> unit = unit_seconds(name);
    if (!unit) {
      why = name == "m" ? "\"m\" could be minutes or months: write min for minutes"
                        : "\"" + std::string(name) + "\" is no unit (s, min, h, d or w)";
      return std::nullopt;
    }
    // The division comes first, so that the product is formed only once it is known to fit. The
    // limit is 3162240000 seconds: for weeks the quotient is 5228, so "5229w" is refused before it
    // is multiplied. The second test catches parts that are each short enough but too long
    // together.
    if (number > kLongestMinimumAge / *unit || total + number * *unit > kLongestMinimumAge) {
      why = "longer than 100 years";
      return std::nullopt;
    }
    total += number * *unit;
    any = true;
    text.remove_prefix(letters);
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  }
  // Reached with nothing read only when the text was empty or all blanks.
  if (!any) {
    why = "it is empty";
    return std::nullopt;
  }
  return total;
}

MinimumAge minimum_age_from_environment(char* const* environment) {
  MinimumAge age;
  const char* value = environment_value(environment, kMinimumAgeVariable);
  if (!value || !*value) return age;
  age.text = value;
  std::string why;
  if (const std::optional<std::int64_t> seconds = parse_time_span(age.text, why))
    age.seconds = *seconds;
  else
    age.problem = why;
  return age;
}

}  // namespace cw
