// Reading the fields of the records that a run hands its commands in environment strings.
#pragma once

#include <charconv>
#include <string_view>
#include <system_error>

namespace cw {

// The whole of `text` as an unsigned decimal number that fits `Number`; false otherwise.
template <typename Number>
bool parse_record_number(std::string_view text, Number& out) {
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  out = static_cast<Number>(value);
  return static_cast<unsigned long long>(out) == value;
}

// Splits off the text up to the next `separator` (or the end) from `rest`.
inline std::string_view take_record_field(std::string_view& rest, char separator) {
  const std::size_t at = rest.find(separator);
  const std::string_view field = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return field;
}

}  // namespace cw
