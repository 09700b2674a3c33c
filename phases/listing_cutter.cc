#include "phases/listing_cutter.h"

namespace cw {

std::string_view listing_field(std::string_view line, std::size_t first, std::size_t last) {
  if (line.size() < first) return {};
  std::string_view field = line.substr(first - 1, last - first + 1);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  return field;
}

bool is_skipped_listing_line(std::string_view line) {
  return line.empty() || line.front() == ' ' || line.front() == '.';
}

}  // namespace cw
