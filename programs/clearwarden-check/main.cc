// clearwarden-check: shows what the next run of clearwarden will see, delete and keep.
// It changes nothing: no drive is set up, no file is written or deleted.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "check/check_output.h"
#include "check/check_report.h"
#include "drives/drive_map.h"
#include "host/fd_line_output.h"
#include "log/run_log.h"

extern char** environ;

int main(int argc, char** argv) {
  using namespace cw;
  signal(SIGPIPE, SIG_IGN);  // a reader that went away shows as a failed write
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const check::CommandLine command_line = check::parse_command_line(arguments);
  if (command_line.exit_status) {
    int status = *command_line.exit_status;
    if (!write_all(STDOUT_FILENO, command_line.standard_output) && status == 0) status = 1;
    write_all(STDERR_FILENO, command_line.standard_error);
    return status;
  }
  const check::Report report = check::examine({environ, interpreter_executable()});
  const check::Reading reading{command_line.form, command_line.before_run,
                               is_journal_stream(STDOUT_FILENO)};
  if (!write_all(STDOUT_FILENO, check::format_report(report, reading))) {
    write_all(STDERR_FILENO, std::string(is_journal_stream(STDERR_FILENO) ? "<3>" : "") +
                                 "clearwarden-check: cannot write the report\n");
    return 1;
  }
  return check::exit_status_of(report, command_line.before_run);
}
