#include "run/run_sequence.h"

#include "platform/dos_error.h"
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

void run_sequence(Console& console, ErrorPolicy& policy, Phases& phases) {
  std::string temp_directory;
  // Step 1, putting the policy in force, is the walk of this phase itself: from here on
  // every failure of a step goes to the policy.
  Phase run("run sequence");
  auto does = [](auto action) {
    return [action]() -> std::string_view {
      action();
      return Phase::kNext;
    };
  };
  run.step("1", does([] {}))
      .step("2", does([&] { console.set_mode(40, 25); }))
      .step("3", does([&] { console.colour(0, 3); }))
      .step("4", does([&] { console.clear(); }))
      .step("5", does([&] { console.position(1, 1); }))
      .step("6", does([&] { console.colour(15, 1); }))
      .step("7", does([&] { console.print_line(kTitleBar); }))
      .step("8", does([&] { console.colour(0, 3); }))
      .step("9", does([&] { console.position(2, 7); }))
      .step("10", does([&] { console.print_line(kNoticeLine); }))
      .step("11", does([&] { console.position(3, 6); }))
      .step("12", does([&] { console.print_line(kWebAddress); }))
      .step("13", does([&] { console.position(6, 14); }))
      .step("14", does([&] { console.print_line("Setting up..."); }))
      // Steps 15 to 17 set the fixed file paths; they are constants here.
      .step("15", does([] {}))
      .step("16", does([] {}))
      .step("17", does([] {}))
      .step("18", does([&] { temp_directory = phases.settings(policy); }))
      .step("19", does([&] { phases.purge(policy, temp_directory); }))
      .step("20", does([&] { phases.rebuild_index(policy, temp_directory); }));
  run.run(policy);
  policy.end_of_run();  // step 21
}

}  // namespace cw
