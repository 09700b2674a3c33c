// The lines of a DIR listing, in the fixed columns that the index rebuild cuts:
// name 1-8, blank, extension 10-12, blanks 13-15, "<DIR>" or blanks 16-20, and from
// column 21 the size, the date and time, and a long name. Every line ends in CR LF.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "dos/dos_name.h"

namespace cw {

struct ListingLine {
  std::string_view dos_name;  // "NAME.EXT", or "." / ".."
  bool directory = false;
  std::uint64_t size = 0;  // not shown for a directory
  std::time_t modified = 0;
  std::string_view long_name;  // shown after the time when not empty
};

// Appends the entry's line, CR LF included, to `out`.
void append_listing_line(std::string& out, const ListingLine& line);

// "MM-DD-YY  HH:MMa" in local time ("12-30-26   4:15p").
std::string listing_date_time(std::time_t when);

}  // namespace cw
