// The command lines that a run passes to the interpreter, and what keeps one from being
// passed: a command line holds at most 124 characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cw {

// "DIR " + the temp folder's path + " > C:\CLWARDEN.$$$".
std::string listing_command_line(std::string_view temp_directory);

// Why no listing of `temp_directory` can ever be made (its listing command line would be
// longer than 124 characters), or nullopt when it can. The run and the check say it in
// these words.
std::optional<std::string> listing_line_problem(std::string_view temp_directory);

// Which command a command line runs, as the log names it: "the listing command" for DIR,
// "the tree command for <path>" for DELTREE, else "the command <line>".
std::string command_named(std::string_view command_line);

}  // namespace cw
