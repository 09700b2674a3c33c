// Splitting a command line into a command word, its arguments and an output redirection.
//
// The interpreter never hands a line to a host shell: every character that a shell would
// treat specially (";", "&", "|", "$", "`", quotes) is an ordinary character here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cw {

struct CommandLine {
  std::string command;  // the first word, upper-cased; empty for a blank line
  std::vector<std::string> arguments;
  // The text after the first ">", without surrounding blanks; nullopt without a ">".
  std::optional<std::string> output_target;
};

CommandLine parse_command_line(std::string_view line);

// Whether a redirection target is the null device ("NUL" in any case).
bool is_null_device(std::string_view target);

}  // namespace cw
