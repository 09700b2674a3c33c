#include "phases/told_run.h"

#include <exception>

#include "phases/host_run_guards.h"
#include "run/console.h"
#include "run/error_policy.h"
#include "run/run_sequence.h"

namespace cw {

void run_and_tell(Console& console, ErrorPolicy& policy, RunPhases& phases, HostRunGuards& guards) {
  try {
    run_sequence(console, policy, phases);
  } catch (const RunEnded&) {
    // The run ended on the fatal screen or after a failure while handling another.
  } catch (const std::exception& failure) {
    console.restore();
    guards.unexpected_end(failure.what());
  } catch (...) {
    console.restore();
    guards.unexpected_end("an exception of no known kind");
  }
}

}  // namespace cw
