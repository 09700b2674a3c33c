// The command line. A run reads no argument, so any argument asks for something other
// than a run: the usage text, the version, or an error. None of them touches a drive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cw {

// What the program answers to a command line that has arguments.
struct ArgumentsAnswer {
  int exit_status = 0;
  std::string standard_output;
  std::string standard_error;
};

// The version line, "clearwarden" and the version number of the build.
std::string version_line();

// No answer for an empty argument list: the run goes on. "--help", "-h" or "/?" alone:
// the usage text on standard output, status 0; "--version" alone: the version, status 0;
// anything else: a short usage error on standard error, status 2.
std::optional<ArgumentsAnswer> answer_to_arguments(const std::vector<std::string_view>& arguments);

// Answers the command line of main() (argv[1] on): writes the answer and returns its exit
// status, or returns nothing when there is no argument and the run is to start. A write
// that fails turns a status of 0 into 1, so that a usage text that never arrived is not
// reported as shown.
std::optional<int> answer_command_line(int argc, const char* const* argv);

}  // namespace cw
