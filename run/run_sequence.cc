#include "run/run_sequence.h"

#include "dos/dos_error.h"
#include "run/console.h"
#include "run/error_policy.h"
#include "run/steps.h"

namespace cw {

bool version_allows_run(DosVersion version, LineOutput& standard_output) {
  if (version.major < 2) return false;
  if (version.major == 2 && version.minor < 10) {
    standard_output.write("Requires DOS 2.10 or later\r\n");
    standard_output.flush();
    return false;
  }
  return true;
}

void run_sequence(Console& console, ErrorPolicy& policy, RunPhases& phases) {
  try {
    // Step 1, putting the policy in force, is the walk of this phase itself: from here on
    // every failure of a step goes to the policy.
    PhaseBuilder("run sequence")
        .act("1", [] {})
        .act("2", [&] { console.set_mode(40, 25); })
        .act("3", [&] { console.colour(0, 3); })
        .act("4", [&] { console.clear(); })
        .act("5", [&] { console.position(1, 1); })
        .act("6", [&] { console.colour(15, 1); })
        .act("7", [&] { console.print_line(kTitleBar); })
        .act("8", [&] { console.colour(0, 3); })
        .act("9", [&] { console.position(2, 7); })
        .act("10", [&] { console.print_line(kNoticeLine); })
        .act("11", [&] { console.position(3, 6); })
        .act("12", [&] { console.print_line(kWebAddress); })
        .act("13", [&] { console.position(6, 14); })
        .act("14", [&] { console.print_line("Setting up..."); })
        // Steps 15 to 17 set the fixed file paths; they are constants here.
        .act("15", [] {})
        .act("16", [] {})
        .act("17", [] {})
        .act("18", [&] { phases.settings(policy); })
        .act("19", [&] { phases.purge(policy); })
        .act("20", [&] { phases.rebuild_index(policy); })
        .build()
        .run(policy);
    policy.end_of_run();  // step 21
  } catch (const RunEnded&) {
    throw;  // the policy has ended the run already
  } catch (...) {
    // A fault that is no DOS failure (a program error, a host failure that no error number
    // stands for) skips every step that is left, but never the end of the run: buffered
    // lines still reach the disk and the display comes back. The fault goes on to the caller.
    policy.end_of_run();
    throw;
  }
}

}  // namespace cw
