/*
 * Answers a command line that carries arguments, so that a run starts only without any.
 * answer_to_arguments picks the texts and the exit status but writes nothing; answer_command_line
 * gathers argv past the program name, writes the texts to their streams and returns the status. An
 * empty optional from either means that the run is to start.
 */
#include "run/program_arguments.h"

#include <unistd.h>

#include "dos/dos_name.h"
#include "host/fd_line_output.h"

#ifndef CLEARWARDEN_VERSION
#error "CLEARWARDEN_VERSION (the project's version) must be defined by the build"
#endif

namespace cw {
namespace {

constexpr std::string_view kUsage =
    "Usage: clearwarden\n"
    "       clearwarden --help | -h | /?\n"
    "       clearwarden --version\n"
    "\n"
    "Deletes what the previous run recorded in its scratch folder, then records\n"
    "what the folder holds now. A run takes no arguments: the folder is the first\n"
    "line of C:\\CLWARDEN.DIR, and drive X: is the host folder that the variable\n"
    "CLEARWARDEN_DRIVE_X names.\n"
    "\n"
    "Before a run, clearwarden-check shows the configuration as the run will see\n"
    "it and lists what the next run will delete and keep, changing nothing.\n"
    "\n"
    "Each run ends its log on standard error with one summary line; at a terminal\n"
    "it shows once the screen is gone, with the warnings and errors.\n"
    "\n"
    "See clearwarden(1) and clearwarden-check(1).\n";

constexpr std::string_view kTryHelp = "Usage: clearwarden [--help | --version]\n";

}  // namespace

std::string version_line() { return std::string("clearwarden ") + CLEARWARDEN_VERSION + "\n"; }

std::optional<ArgumentsAnswer> answer_to_arguments(const std::vector<std::string_view>& arguments) {
  if (arguments.empty()) return std::nullopt;
  ArgumentsAnswer answer;
  // The options count only when alone: "--help --version" makes two arguments and ends in the
  // usage error with status 2.
  if (arguments.size() == 1) {
    const std::string_view only = arguments.front();
    if (only == "--help" || only == "-h" || only == "/?") {
      answer.standard_output = kUsage;
      return answer;
    }
    if (only == "--version") {
      answer.standard_output = version_line();
      return answer;
    }
  }
  answer.exit_status = 2;
  answer.standard_error =
      arguments.size() == 1
          ? "clearwarden: unknown argument '" + printable_name(arguments.front()) + "'\n"
          : std::string("clearwarden: a run takes no arguments\n");
  answer.standard_error += kTryHelp;
  return answer;
}

std::optional<int> answer_command_line(int argc, const char* const* argv) {
  // The views point into argv and copy nothing. With argc 0 or 1 the loop adds none, which counts
  // as no argument.
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const std::optional<ArgumentsAnswer> answer = answer_to_arguments(arguments);
  if (!answer) return std::nullopt;
  int status = answer->exit_status;
  // The write comes before the test of the status, so it is tried whatever the status is; the test
  // keeps a 2 from being lowered to 1.
  if (!answer->standard_output.empty() && !write_all(STDOUT_FILENO, answer->standard_output) &&
      status == 0) {
    write_all(STDERR_FILENO, "clearwarden: cannot write to standard output\n");
    status = 1;
  }
  // A failure of this write leaves the status as it is.
  if (!answer->standard_error.empty()) write_all(STDERR_FILENO, answer->standard_error);
  return status;
}

}  // namespace cw
