// Cutting the lines of a directory listing at fixed columns.
//
// Columns 1-8 hold the name, 10-12 the extension and 16-20 "<DIR>" on a subdirectory's
// line; everything from column 21 on (size, date, time, a long name) is never read.
// Headings, totals and messages begin with a blank, and "." and ".." with ".".
#pragma once

#include <cstddef>
#include <string_view>

namespace cw {

// Columns `first` to `last` (1-based) of `line`, only the characters that exist, with
// trailing blanks (code 32 only) removed.
std::string_view listing_field(std::string_view line, std::size_t first, std::size_t last);

inline std::string_view listing_name(std::string_view line) { return listing_field(line, 1, 8); }
inline std::string_view listing_extension(std::string_view line) {
  return listing_field(line, 10, 12);
}
inline std::string_view listing_type(std::string_view line) { return listing_field(line, 16, 20); }

// Whether the line is skipped: empty, or beginning with a blank or ".".
bool is_skipped_listing_line(std::string_view line);

}  // namespace cw
