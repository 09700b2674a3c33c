// The command lines that a run passes to the interpreter, and what keeps one from being
// passed: a command line holds at most 124 characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cw {

// The most characters that a command line passed to the interpreter holds.
inline constexpr std::size_t kMaxCommandLine = 124;

// Whether `command_line` can be passed to the interpreter at all.
inline bool fits_command_line(std::string_view command_line) {
  return command_line.size() <= kMaxCommandLine;
}

// "DIR " + the temp folder's path + " > C:\CLWARDEN.$$$".
std::string listing_command_line(std::string_view temp_directory);

// "DELTREE /Y " + the temp folder's path + the index line + " > NUL": the tree command for
// a subdirectory line.
std::string tree_command_line(std::string_view temp_directory, std::string_view entry);

// Why no listing of `temp_directory` can ever be made (its listing command line would be
// longer than 124 characters), or nullopt when it can. The run and the check say it in
// these words.
std::optional<std::string> listing_line_problem(std::string_view temp_directory);

// Whether `command_line` is the listing command (DIR), which records; else it removes.
bool is_listing_command(std::string_view command_line);
// What a run loses when `command_line` does nothing, as the log ends the line that says so:
// "; nothing is recorded this run" for the listing, "; nothing inside the tree is removed"
// for a tree command.
std::string_view what_is_lost_without(std::string_view command_line);

// Which command a command line runs, as the log names it: "the listing command" for DIR,
// "the tree command for <path>" for DELTREE, else "the command <line>".
std::string command_named(std::string_view command_line);

}  // namespace cw
