// Cutting arbitrary listing lines: a skipped line gives no entry, and every entry is at
// most 12 bytes (13 with the "\" of a subdirectory), begins with neither a blank nor
// ".", and ends in "\" when the type field reads "<DIR>".
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "upkeep/listing_cutter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> entry = cw::index_entry_for(line);
  FUZZ_CHECK(entry.has_value() == !cw::is_skipped_listing_line(line));
  if (!entry) return 0;
  FUZZ_CHECK(!entry->empty() && entry->front() != ' ' && entry->front() != '.');
  // The "\" of a subdirectory is the 13th byte at most; other lines give 12 at most.
  const bool directory = cw::listing_type(line) == "<DIR>";
  FUZZ_CHECK(entry->size() <= (directory ? 13u : 12u));
  FUZZ_CHECK(!directory || entry->back() == '\\');
  const std::string_view name = cw::listing_name(line);
  FUZZ_CHECK(entry->compare(0, name.size(), name) == 0);
  for (std::string_view field : {name, cw::listing_extension(line), cw::listing_type(line)})
    FUZZ_CHECK(field.empty() || field.back() != ' ');
  return 0;
}
