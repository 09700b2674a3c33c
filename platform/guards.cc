#include "platform/guards.h"

#include <fcntl.h>

#include <cstdlib>
#include <vector>

#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/dos_path.h"
#include "platform/entry_status.h"
#include "platform/unique_fd.h"

namespace cw {
namespace {

bool is_index_name_char(char c) {
  return c == '~' || is_dos_name_char(static_cast<unsigned char>(c));
}

bool is_index_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3)) return false;
  for (std::string_view part : {base, extension})
    for (char c : part)
      if (!is_index_name_char(c)) return false;  // a second "." is no name character
  return true;
}

// Characters that would make the command line of a listing or tree command mean something
// else than the folder: the interpreter splits words at blanks and tabs and takes > < | and
// " for itself; a wildcard names no folder; a control byte is no part of a path.
bool is_unsafe_in_command_line(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7f) return true;
  switch (c) {
    case ' ':
    case '>':
    case '<':
    case '|':
    case '"':
    case '*':
    case '?':
      return true;
    default:
      return false;
  }
}

// Whether the directory `inner` is `outer` or lies anywhere below it, found by climbing
// from `inner` through ".." to the top of the host's tree.
bool lies_within(int inner_fd, const EntryStatus& outer) {
  UniqueFd current(openat(inner_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A tree deeper than this is not climbed further; nothing real is that deep.
  for (int depth = 0; current.valid() && depth < 4096; ++depth) {
    const std::optional<EntryStatus> here = status_of(current.get(), "");
    if (!here) return false;
    if (here->same_entry(outer)) return true;
    UniqueFd up(openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::optional<EntryStatus> above = up.valid() ? status_of(up.get(), "") : std::nullopt;
    if (!above || above->same_entry(*here)) return false;  // the top: ".." is itself
    current = std::move(up);
  }
  return false;
}

}  // namespace

bool is_index_entry(std::string_view line) {
  if (!line.empty() && line.back() == '\\') line.remove_suffix(1);
  return is_index_name(line);
}

std::optional<std::string> temp_folder_refusal(std::string_view temp_directory, HostTree& tree,
                                               const std::string& interpreter_host_path) {
  if (temp_directory.find('\n') != std::string_view::npos)
    return "its path holds a line feed: the settings file's lines must end in CR LF, so the "
           "whole file was read as one line";
  for (char c : temp_directory)
    if (is_unsafe_in_command_line(c))
      return "its path holds a blank, a tab, a control character or one of > < | \" * ?, "
             "which the command interpreter would read differently";
  HostDirectory* temp = nullptr;
  try {
    temp = &tree.folder(temp_directory);
  } catch (const DosError&) {
    return std::nullopt;  // not there, or not a folder name at all: nothing to delete in it
  }
  const std::optional<EntryStatus> folder = status_of(temp->fd.get(), "");
  if (!folder) return std::nullopt;
  try {
    HostDirectory& drive_c = tree.directory('C', {});
    const std::optional<EntryStatus> root = status_of(drive_c.fd.get(), "");
    if (root && root->same_entry(*folder))
      return "it is the root of drive C:, which holds the program's own files";
    if (lies_within(drive_c.fd.get(), *folder))
      return "it contains drive C:, which holds the program's own files";
  } catch (const DosError&) {
    // No drive C: to protect.
  }
  if (!interpreter_host_path.empty()) {
    // The interpreter as named, and the file that runs when it is a link (the default
    // drive's COMMAND.COM leads to the installed interpreter): a folder that holds either
    // would have its run's own commands deleted.
    std::vector<std::string> interpreters{interpreter_host_path};
    if (char* target = realpath(interpreter_host_path.c_str(), nullptr)) {
      if (interpreter_host_path != target) interpreters.emplace_back(target);
      std::free(target);
    }
    for (const std::string& interpreter : interpreters) {
      const std::string interpreter_folder =
          interpreter.substr(0, interpreter.find_last_of('/') + 1);
      UniqueFd folder_fd(::open(interpreter_folder.empty() ? "." : interpreter_folder.c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (folder_fd.valid() && lies_within(folder_fd.get(), *folder))
        return "it contains the command interpreter";
    }
  }
  return std::nullopt;
}

}  // namespace cw
