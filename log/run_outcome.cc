/*
 * Reports how a run ended: its state goes into the tally, and the tally then feeds the log's
 * summary, the metrics file and the result text.
 */
#include "log/run_outcome.h"

#include "host/fd_line_output.h"
#include "host/inherited_descriptor.h"

namespace cw {

void RunOutcome::stopping(std::string_view key, const std::string& line) {
  // The line is logged in any case, but a second stop keeps the first one's key, since note_state
  // accepts only a graver state.
  tally_.note_state(CleaningState::kStopped, key);
  log_.line(line, LogPriority::kError);
}

void RunOutcome::write_metrics(const std::vector<FolderKeptApart>& apart) {
  write_run_metrics(tally_, log_, apart);
}

void RunOutcome::end() {
  const LogPriority priority = tally_.state == CleaningState::kStopped ? LogPriority::kError
                               : tally_.state == CleaningState::kDone  ? LogPriority::kInfo
                                                                       : LogPriority::kWarning;
  log_.end(summary_text(tally_), priority);
  const int result_fd = descriptor_from_environment(kResultFdVariable);
  if (result_fd >= 0) write_all(result_fd, result_text(tally_));
}

}  // namespace cw
