// Whatever ends a run is told: an exception that is no DOS error gives the display back
// and ends the summary with what stopped the run, never with "cleaning done".
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "drives/drive_map.h"
#include "fakes.h"
#include "file_services/host_dos_files.h"
#include "log/run_log.h"
#include "phases/host_run_guards.h"
#include "phases/run_command.h"
#include "phases/told_run.h"
#include "run/console.h"
#include "run/error_policy.h"
#include "run/run_sequence.h"
#include "test_support.h"

// POSIX leaves the declaration of environ to the program; it is handed to RunCommand below.
extern char** environ;

namespace cw {
namespace {

// Phases whose purge throws what the test gives it.
class ThrowingPhases : public RunPhases {
 public:
  explicit ThrowingPhases(std::function<void()> fault) : fault_(std::move(fault)) {}
  // This phase and the index phase do nothing, so the outcome depends on the purge alone.
  void settings(ErrorPolicy&) override {}
  void purge(ErrorPolicy&) override { fault_(); }
  void rebuild_index(ErrorPolicy&) override {}

 private:
  std::function<void()> fault_;
};

class ToldRun : public test::TempDrive {};

// The reason in brackets comes from what(): for a system_error that is its own text joined with
// the error's, "poll: Input/output error". A thrown int has no what(), so a fixed wording takes
// its place.
TEST_F(ToldRun, AnExceptionThatIsNoDosErrorStopsTheRunAndIsSaid) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::string line;
  } cases[] = {
      {"program error", [] { throw std::logic_error("no such step"); },
       "the run ended on an unexpected failure (no such step); nothing more is done this run"},
      {"host failure without an error number",
       [] { throw std::system_error(std::make_error_code(std::errc::io_error), "poll"); },
       "the run ended on an unexpected failure (poll: Input/output error); nothing more is "
       "done this run"},
      {"no exception of the standard's", [] { throw 42; },
       "the run ended on an unexpected failure (an exception of no known kind); nothing more "
       "is done this run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int ends[2];
    // Nothing reads the pipe until the log is gone; the few lines written here fit into its
    // buffer.
    ASSERT_EQ(pipe(ends), 0);
    test::FakeDisplay display;
    test::FakeKeyboard keyboard;
    test::StringOutput out;
    Console console{display, keyboard, nullptr};
    const DriveMap drives = DriveMap::from_environment();
    HostDosFiles files(drives);
    ErrorPolicy policy{console, files, out, keyboard, false};
    // The starter is empty because no command is run; the guards merely need the object.
    RunCommand run_command(console, files.tree(), {}, environ, {});
    std::string said;
    {
      // The inner block ends the log before the pipe is read, which sends on any lines it still
      // holds.
      RunLog log(ends[1]);
      HostRunGuards guards(files, run_command, log);
      ThrowingPhases phases(c.fault);
      // Has to return normally even for a thrown int; otherwise the exception would leave the test
      // here.
      run_and_tell(console, policy, phases, guards);
      // The summary is written by this call, so it has to come after the run and while the log
      // still exists.
      guards.end_of_run(TempFolder{"C:\\WINDOWS\\TEMP\\", std::nullopt});
      EXPECT_EQ(guards.tally().state, CleaningState::kStopped);
      EXPECT_EQ(guards.tally().reason_key, "unexpected");
    }
    // read() reports the end only once no write end is open; without this close the loop below
    // would wait forever.
    close(ends[1]);
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
    close(ends[0]);
    EXPECT_NE(said.find("clearwarden: " + c.line + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find("cleaning stopped: the run ended on an unexpected failure\n"),
              std::string::npos)
        << said;
    EXPECT_GE(display.restores, 1);
  }
}

}  // namespace
}  // namespace cw
