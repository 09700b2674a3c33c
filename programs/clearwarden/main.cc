// clearwarden: deletes what the previous run found in the temp directory, then records
// what it holds now. A run reads no argument and exits with status 0 on every path; a
// command line with arguments is answered (usage, version) and starts no run.
#include <signal.h>
#include <unistd.h>

#include <optional>

#include "drives/drive_map.h"
#include "file_services/deletions_ahead_on_host.h"
#include "file_services/host_dos_files.h"
#include "host/fd_line_output.h"
#include "host/program_start.h"
#include "host/termination.h"
#include "log/run_log.h"
#include "log/run_outcome.h"
#include "phases/host_run_guards.h"
#include "phases/own_files.h"
#include "phases/run_command.h"
#include "phases/told_run.h"
#include "phases/upkeep_phases.h"
#include "run/console.h"
#include "run/error_policy.h"
#include "run/program_arguments.h"
#include "run/run_sequence.h"
#include "safety/drive_lock.h"
#include "terminal/console_devices.h"

extern char** environ;

int main(int argc, char** argv) {
  using namespace cw;
  // Before anything else: an argument never sets up a drive or opens a file.
  if (const std::optional<int> status = answer_command_line(argc, argv)) return *status;
  // A reader that has gone away must show as a failed write, never end the process.
  signal(SIGPIPE, SIG_IGN);
  // A file that may grow no further is a failed write (disk full), not the end of the run.
  signal(SIGXFSZ, SIG_IGN);
  // Ctrl+C, a logout or a stop of the service: noted, and acted on between steps.
  install_termination_handlers();
  FdLineOutput standard_output(STDOUT_FILENO);
  if (!version_allows_run(kReportedDosVersion, standard_output)) return 0;

  DriveMap drives = DriveMap::from_environment();
  // One run at a time on drive C:, whose files it keeps: a second one does nothing at all.
  const DriveLock lock = DriveLock::take(drives, 'C');
  if (lock.state() == DriveLock::State::kBusy) {
    const std::string why = "another run is working on drive C: (" + drives.host_directory('C') +
                            "); this run does nothing";
    RunLog busy_log(STDERR_FILENO);
    RunOutcome outcome(busy_log);
    outcome.tally().note_state(CleaningState::kHeld, "busy");
    busy_log.line(why, LogPriority::kWarning);
    // No metrics: the run that holds drive C: writes them.
    outcome.end();
    return 0;
  }
  ConsoleDevices devices = open_console_devices();
  RunLog log(STDERR_FILENO, !is_screen_terminal(STDERR_FILENO, devices.terminal_fd));
  if (!log.level_note().empty()) log.line(log.level_note(), LogPriority::kWarning);
  HostDosFiles files(drives);
  // The program's own files are asked of the host whenever they are used: a child command
  // or another process may have made, replaced or removed them since any earlier look.
  files.look_up_now({kIndexFilePath, kSettingsFilePath, kListingFilePath});
  Console console(*devices.display, *devices.keyboard,
                  devices.stdout_is_console ? nullptr : &standard_output);
  ErrorPolicy policy(console, files, standard_output, *devices.keyboard,
                     devices.stdin_and_stdout_are_console);
  RunCommand run_command(console, files.tree(), start_program_and_wait, environ,
                         {.before_child =
                              [&] {
                                standard_output.flush();
                                log.flush();
                              },
                          .after_child = [&] { files.note_outside_changes(); }});
  // The tree commands of the purge may start ahead of their steps when COMSPEC names the
  // interpreter beside this program, which waits for its step before it acts.
  run_command.allow_children_ahead(start_program, wait_for_program, interpreter_executable());
  HostRunGuards guards(files, run_command, log);
  policy.set_log([&](std::string_view line) { guards.fatal(line); });
  UpkeepPhases phases({console, files, [&](std::string_view line) { guards.run_command(line); },
                       &guards, [&files] { return start_deletions_ahead(files); }, &run_command});
  // Nothing the host reports may end the process otherwise.
  run_and_tell(console, policy, phases, guards);
  standard_output.flush();
  // The screen has been given back: the summary, and at a terminal the warnings and errors
  // that waited for it.
  guards.end_of_run(phases.temp_folder());
  return 0;
}
