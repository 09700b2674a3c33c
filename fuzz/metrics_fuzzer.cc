// The metrics text over an arbitrary old file and instance name: every line is finished,
// the label value holds no line end, no control byte and no unescaped quote, and the
// counters read back are the old ones plus the run's, stopped at the largest number.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz_check.h"
#include "log/run_metrics.h"

namespace {

std::uint64_t sum_or_most(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Whether `escaped` is a label value that a reader ends where it should: every quote and
// backslash escaped, nothing that ends a line or is a control byte.
bool well_escaped(const std::string& escaped) {
  for (std::size_t at = 0; at < escaped.size(); ++at) {
    const auto byte = static_cast<unsigned char>(escaped[at]);
    if (byte < 0x20 || byte == 0x7F || escaped[at] == '"') return false;
    if (escaped[at] == '\\') {
      if (at + 1 == escaped.size()) return false;
      const char next = escaped[++at];
      if (next != '\\' && next != '"' && next != 'n') return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t instance_length = data[0] % 32;
  const char* bytes = reinterpret_cast<const char*>(data) + 3;
  const std::size_t rest = size - 3;
  const std::string instance(bytes, std::min(instance_length, rest));
  const std::string previous(bytes + instance.size(), rest - instance.size());

  cw::RunTally tally;
  tally.deleted_files = data[1] % 2 ? std::numeric_limits<std::uint64_t>::max() - data[1] : data[1];
  tally.bytes_freed = static_cast<std::uint64_t>(data[2]) << 12;
  if (data[2] % 3 == 0) tally.note_state(cw::CleaningState::kHeld, "doubt");

  FUZZ_CHECK(well_escaped(cw::escaped_label_value(instance)));
  const cw::CarriedMetrics before = cw::carried_metrics(previous, instance);
  const std::string text = cw::metrics_text(tally, previous, 1798600000, instance);
  FUZZ_CHECK(!text.empty() && text.back() == '\n');
  const cw::CarriedMetrics after = cw::carried_metrics(text, instance);
  FUZZ_CHECK(after.deleted_files_total ==
             sum_or_most(before.deleted_files_total, tally.deleted_files));
  FUZZ_CHECK(after.freed_bytes_total == sum_or_most(before.freed_bytes_total, tally.bytes_freed));
  FUZZ_CHECK(after.last_clean_seconds ==
             (tally.state == cw::CleaningState::kDone ? 1798600000 : before.last_clean_seconds));
  return 0;
}
