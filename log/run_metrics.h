// The run's figures for a fleet's monitoring: a file in the Prometheus text format that a
// node exporter's textfile collector reads, written anew at the end of every run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "log/run_tally.h"

namespace cw {

// The file the metrics go to (an absolute host path); unset or empty: no metrics.
inline constexpr const char* kMetricsVariable = "CLEARWARDEN_METRICS";
// The value of the `instance` label of every sample; unset or empty: no such label.
inline constexpr const char* kMetricsInstanceVariable = "CLEARWARDEN_METRICS_INSTANCE";

// What a metrics file carries from one run to the next.
struct CarriedMetrics {
  std::uint64_t deleted_files_total = 0;
  std::uint64_t freed_bytes_total = 0;
  // When the last run whose cleaning was done ended; 0 for never.
  std::int64_t last_clean_seconds = 0;
};

// The carried values of a previous metrics file (`text`, possibly a prefix of it) for the
// label set `instance`: each taken from its own whole sample line with exactly the labels
// this run writes and a value that is a plain unsigned number. A value that is missing or
// cannot be read counts as 0, so a counter restarts (which Prometheus takes for a reset).
CarriedMetrics carried_metrics(std::string_view text, std::string_view instance);

// `value` as a label value of the text format: "\" , a double quote and LF escaped; a
// control byte, or a byte that is no part of valid UTF-8, shown as "?".
std::string escaped_label_value(std::string_view value);

// The metrics file after a run that ended at `now_seconds` with `tally`, its counters
// carried from `previous` (the old file's text, empty when there is none).
std::string metrics_text(const RunTally& tally, std::string_view previous, std::int64_t now_seconds,
                         std::string_view instance);

}  // namespace cw
