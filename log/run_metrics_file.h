// The metrics file that CLEARWARDEN_METRICS names, written at the end of each run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/folder_identity.h"
#include "log/run_log.h"
#include "log/run_tally.h"

namespace cw {

// The most of an old metrics file that is read for its counters. A file this program wrote
// holds about 2 KiB; whatever lies beyond the prefix is not read.
inline constexpr std::size_t kPreviousMetricsBytes = 64 * 1024;

// Where the metrics go and the label they carry, as the environment sets them.
struct MetricsSetting {
  std::string path;  // empty: no metrics
  std::string instance;
};
MetricsSetting metrics_setting_from_environment();

// Why `path` names no file that metrics can be written to (it is no absolute path of a
// file), or nullopt when it may.
std::optional<std::string> metrics_path_problem(const std::string& path);

// A folder that the metrics file may never lie in, and the words for why.
struct FolderKeptApart {
  FolderIdentity identity;
  std::string why;  // "the temp folder, which the run cleans"
};

// Writes the metrics of a run that ended at `now_seconds` with `tally` to the file
// `setting.path`, carrying the counters of the file there. The folder is reached by the
// checked walk (no unsafe transition) and may be none of `apart`; the file is replaced
// whole (replace_file). A file that is no regular file (a link, a folder, a device) or
// belongs to a user other than root and the one who runs is never replaced. Why nothing
// was written, or nullopt when the file holds the new metrics.
std::optional<std::string> write_metrics_file(const MetricsSetting& setting, const RunTally& tally,
                                              std::int64_t now_seconds,
                                              const std::vector<FolderKeptApart>& apart = {});

// The end of a run: the metrics, when they are asked for; a file that cannot be written is
// a warning in `log`, and the run's state stays what its work made it.
void write_run_metrics(const RunTally& tally, RunLog& log,
                       const std::vector<FolderKeptApart>& apart);

}  // namespace cw
