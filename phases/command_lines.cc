/*
 * Builds the listing and tree command lines, and recognises them again by their opening words to
 * phrase messages. The prefixes are spelled out on both sides and must change together.
 */
#include "phases/command_lines.h"

#include "phases/own_files.h"

namespace cw {

std::string listing_command_line(std::string_view temp_directory) {
  return "DIR " + std::string(temp_directory) + " > " + kListingFilePath;
}

// The two parts are joined as they come, so any separator between them must already be in one of
// them.
std::string tree_command_line(std::string_view temp_directory, std::string_view entry) {
  return "DELTREE /Y " + std::string(temp_directory) + std::string(entry) + " > NUL";
}

std::optional<std::string> listing_line_problem(std::string_view temp_directory) {
  const std::size_t length = listing_command_line(temp_directory).size();
  if (fits_command_line(listing_command_line(temp_directory))) return std::nullopt;
  // What surrounds the path has a fixed length: with 22 characters of it, room is 124 - 22 = 102,
  // however long this path is.
  const std::size_t room = kMaxCommandLine - (length - temp_directory.size());
  return "the temp folder's path " + std::string(temp_directory) + " is " +
         std::to_string(temp_directory.size()) + " characters long: its listing command line " +
         "would be " + std::to_string(length) + " characters, over the " +
         std::to_string(kMaxCommandLine) + " that a command line holds (a path of at most " +
         std::to_string(room) + " characters can be listed); no run can record what it holds, " +
         "so none cleans it";
}

bool is_listing_command(std::string_view command_line) { return command_line.starts_with("DIR "); }

// Every line but a listing gets the tree wording; there is no third answer as in command_named().
std::string_view what_is_lost_without(std::string_view command_line) {
  return is_listing_command(command_line) ? "; nothing is recorded this run"
                                          : "; nothing inside the tree is removed";
}

std::string command_named(std::string_view command_line) {
  if (is_listing_command(command_line)) return "the listing command";
  constexpr std::string_view kTree = "DELTREE /Y ";
  if (command_line.starts_with(kTree)) {
    std::string_view path = command_line.substr(kTree.size());
    // Cuts at the first space, so "C:\TEMP\OLD > NUL" leaves "C:\TEMP\OLD"; without a space the
    // whole rest is kept.
    path = path.substr(0, path.find(' '));
    return "the tree command for " + std::string(path);
  }
  return "the command " + std::string(command_line);
}

}  // namespace cw
