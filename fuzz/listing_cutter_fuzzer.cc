// Cutting arbitrary listing lines: each field is the line's own bytes in its columns, as
// many as exist, less the blanks at its end, and nothing else is cut off.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "phases/listing_cutter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  struct Field {
    std::string_view text;
    std::size_t first, last;
  } fields[] = {{cw::listing_name(line), 1, 8},
                {cw::listing_extension(line), 10, 12},
                {cw::listing_type(line), 16, 20}};
  for (const Field& field : fields) {
    FUZZ_CHECK(field.text.size() <= field.last - field.first + 1);
    FUZZ_CHECK(field.text.empty() || field.text.back() != ' ');
    // The field is the line's own bytes from its first column on.
    FUZZ_CHECK(field.text.empty() || line.substr(field.first - 1, field.text.size()) == field.text);
    // Only blanks were cut off behind it.
    if (line.size() >= field.first) {
      const std::string_view whole = line.substr(field.first - 1, field.last - field.first + 1);
      FUZZ_CHECK(whole.find_first_not_of(' ', field.text.size()) == std::string_view::npos);
    }
  }
  return 0;
}
