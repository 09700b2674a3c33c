// What a run comes to: its figures, the state its cleaning reached and why, and the end of
// its log, where the summary, the result for a wrapper and the metrics say it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "log/run_log.h"
#include "log/run_metrics_file.h"
#include "log/run_tally.h"

namespace cw {

class RunOutcome {
 public:
  explicit RunOutcome(RunLog& log) : log_(log) {}
  RunOutcome(const RunOutcome&) = delete;
  RunOutcome& operator=(const RunOutcome&) = delete;

  RunLog& log() { return log_; }
  RunTally& tally() { return tally_; }
  const RunTally& tally() const { return tally_; }

  // A line that says what keeps the run from cleaning: an error in the log, and the state
  // it leaves the run in (`key` its word in the summary).
  void stopping(std::string_view key, const std::string& line);
  // Writes the run's figures to the metrics file that CLEARWARDEN_METRICS names, which may
  // lie in none of `apart`. Done before end(), so that a metrics file that cannot be
  // written is said among the run's warnings.
  void write_metrics(const std::vector<FolderKeptApart>& apart);
  // Ends the log with the summary line, at the priority of the state cleaning reached,
  // and writes the result where CLEARWARDEN_RESULT_FD says.
  void end();

 private:
  RunLog& log_;
  RunTally tally_;
};

}  // namespace cw
