#include "safety/scope_guard.h"

#include <errno.h>
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dos/dos_error.h"
#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "drives/host_folder_walk.h"
#include "host/entry_status.h"
#include "host/host_calls.h"
#include "host/unique_fd.h"
#include "safety/system_folders.h"

namespace cw {
namespace {

bool is_index_name_char(char c) {
  return c == '~' || is_dos_name_char(static_cast<unsigned char>(c));
}

// One 8.3 name: 1-8 name characters, optionally "." and 1-3 more; with `wildcards`, "*" and
// "?" count as name characters. "." and ".." are no names.
bool is_index_name(std::string_view name, bool wildcards) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3)) return false;
  for (std::string_view part : {base, extension})
    for (char c : part)  // a second "." is no name character
      if (!is_index_name_char(c) && !(wildcards && (c == '*' || c == '?'))) return false;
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
// from `inner` through ".." to the top of the host's tree. nullopt, with the host's errno
// in `error`, when the climb cannot be finished: then nobody knows.
std::optional<bool> lies_within(int inner_fd, const EntryStatus& outer, int& error) {
  UniqueFd current(host_openat(inner_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) {
    error = errno;
    return std::nullopt;
  }
  // A tree deeper than this is not climbed further, and counts as unknown.
  for (int depth = 0; depth < 4096; ++depth) {
    const std::optional<EntryStatus> here = status_of(current.get(), "", &error);
    if (!here) return std::nullopt;
    if (here->same_entry(outer)) return true;
    UniqueFd up(host_openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up.valid()) {
      error = errno;
      return std::nullopt;
    }
    const std::optional<EntryStatus> above = status_of(up.get(), "", &error);
    if (!above) return std::nullopt;
    if (above->same_entry(*here)) return false;  // the top: ".." is itself
    current = std::move(up);
  }
  error = ELOOP;
  return std::nullopt;
}

// Refuses a folder that is or holds the directory open at `inner_fd` (`what` names it).
std::optional<std::string> refusal_if_within(int inner_fd, const EntryStatus& folder,
                                             std::string_view what, std::string reason) {
  int error = 0;
  const std::optional<bool> within = lies_within(inner_fd, folder, error);
  if (!within) return cannot_find_out("whether it holds " + std::string(what), error);
  if (*within) return reason;
  return std::nullopt;
}

// The folders that hold the interpreter as named and the file that runs when it is a link
// (the default drive's COMMAND.COM leads to the installed interpreter).
std::optional<std::string> interpreter_refusal(const std::string& interpreter_host_path,
                                               const EntryStatus& folder) {
  std::vector<std::string> interpreters{interpreter_host_path};
  if (char* target = realpath(interpreter_host_path.c_str(), nullptr)) {
    if (interpreter_host_path != target) interpreters.emplace_back(target);
    std::free(target);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return cannot_find_out("where the command interpreter lies", errno);
  }
  for (const std::string& interpreter : interpreters) {
    const std::string interpreter_folder = interpreter.substr(0, interpreter.find_last_of('/') + 1);
    UniqueFd folder_fd(host_openat(AT_FDCWD,
                                   interpreter_folder.empty() ? "." : interpreter_folder.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd.valid()) {
      if (errno == ENOENT || errno == ENOTDIR) continue;  // no interpreter there to delete
      return cannot_find_out("whether it holds the command interpreter", errno);
    }
    if (std::optional<std::string> why =
            refusal_if_within(folder_fd.get(), folder, "the command interpreter",
                              "it contains the command interpreter"))
      return why;
  }
  return std::nullopt;
}

}  // namespace

std::string cannot_find_out(std::string_view what, int host_errno) {
  return "the host cannot say " + std::string(what) + " (" + std::strerror(host_errno) +
         "): a folder that may not be examined is never worked on";
}

bool is_index_entry(std::string_view line) {
  const bool directory = !line.empty() && line.back() == '\\';
  if (directory) line.remove_suffix(1);
  // Folders on the way down are plain names; the last name may hold wildcards when it names
  // files, never when it names a folder (the tree command takes no pattern).
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find('\\', start);
    const bool last = end == std::string_view::npos;
    const std::string_view name = line.substr(start, last ? std::string_view::npos : end - start);
    if (!is_index_name(name, last && !directory)) return false;
    if (last) return true;
    start = end + 1;
  }
}

std::optional<std::string> long_name_refusal(std::string_view line) {
  if (is_index_entry(line)) return std::nullopt;
  if (!line.empty() && line.back() == '\\') line.remove_suffix(1);
  bool too_long = false;
  for (std::size_t start = 0;;) {
    const std::size_t end = line.find('\\', start);
    const std::string_view name =
        line.substr(start, end == std::string_view::npos ? end : end - start);
    const std::size_t dot = name.find('.');
    if (name.empty() || name.find('.', dot == std::string_view::npos ? name.size() : dot + 1) !=
                            std::string_view::npos)
      return std::nullopt;
    for (char c : name)
      if (c != '.' && c != '*' && c != '?' && !is_index_name_char(c)) return std::nullopt;
    const std::size_t base = dot == std::string_view::npos ? name.size() : dot;
    const std::size_t extension = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
    if (base == 0 || (dot != std::string_view::npos && extension == 0)) return std::nullopt;
    too_long |= base > 8 || extension > 3;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!too_long) return std::nullopt;
  return std::string(
      "is not an 8.3 name (at most 8 characters, then \".\" and at most 3): a long name is "
      "never shaped to a short one, which could be another entry's");
}

bool has_index_wildcards(std::string_view line) {
  return line.find_first_of("*?") != std::string_view::npos;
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
  } catch (const RefusedWay& refused) {
    return refused.why();
  } catch (const DosError& failure) {
    // Not there, or not a folder name at all: nothing to delete in it. Any other failure
    // means that the host could not tell.
    if (failure.says_absent()) return std::nullopt;
    return cannot_find_out("what the folder is", failure.host_errno());
  }
  int error = 0;
  const std::optional<EntryStatus> folder = status_of(temp->fd.get(), "", &error);
  if (!folder) return cannot_find_out("what the folder is", error);
  if (std::optional<std::string> why =
          system_folder_refusal(temp->fd.get(), *folder, temp->host_path))
    return why;
  HostDirectory* drive_c = nullptr;
  try {
    drive_c = &tree.directory('C', {});
  } catch (const DosError& failure) {
    // No drive C: at all has nothing to protect; one that cannot be examined might lie
    // anywhere, inside this folder too.
    if (!failure.says_absent()) return cannot_find_out("where drive C: lies", failure.host_errno());
  }
  if (drive_c) {
    if (drive_c->device == folder->device && drive_c->inode == folder->inode)
      return "it is the root of drive C:, which holds the program's own files";
    if (std::optional<std::string> why = refusal_if_within(
            drive_c->fd.get(), *folder,
            "drive C:", "it contains drive C:, which holds the program's own files"))
      return why;
  }
  if (!interpreter_host_path.empty())
    if (std::optional<std::string> why = interpreter_refusal(interpreter_host_path, *folder))
      return why;
  return std::nullopt;
}

}  // namespace cw
