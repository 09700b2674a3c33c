// Refusals that keep a run from deleting what it must not: each errs towards keeping, and
// costs at most one run of delay.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "drives/host_tree.h"

namespace cw {

// Whether an index line is one that a run may act on: it names entries inside the temp
// folder. That is a DOS name in 8.3 form (letters, digits, the DOS punctuation and "~";
// 1-8 characters, optionally "." and 1-3 more), a name with "*" or "?" (the matching files),
// or a relative path of such names below the folder ("SUB\INNER.TXT", "SUB\*.O"), each
// optionally followed by a single "\" that marks a subdirectory (then without wildcards).
// A line with a drive, a leading "\", "." or ".." components, a blank or any control byte
// names nothing.
bool is_index_entry(std::string_view line);
// When an index line names nothing only because a name in it is longer than 8.3 allows
// (a name part over 8 characters, an extension over 3: a long name written by hand, such as
// "LONGFILENAME"), that reason, for the log and the check; nullopt for any other line. Such
// a name is never shaped to an 8.3 name: the shaped name could be another entry's.
std::optional<std::string> long_name_refusal(std::string_view line);
// Whether an index line holds a wildcard.
bool has_index_wildcards(std::string_view line);

// Why a run must not work on the temp folder `temp_directory` (a DOS path ending in "\"),
// or nullopt when it may. Refused are a path that the command interpreter would read as
// more than one word, or differently from the program (a blank, a tab, > < | ", a
// wildcard, a control byte), one of the system's own folders (safety/system_folders.h), a
// folder that holds the program's own files (the root of drive C:), and a folder that is or
// contains drive C:'s host folder or the interpreter `interpreter_host_path` (empty when unknown),
// or the file it leads to when it is a link. A folder that cannot be found is not refused here:
// there is nothing in it to delete. Why a guard refuses what it could not find out, in the words of
// the log: the host's own error (`host_errno`) about `what`.
std::string cannot_find_out(std::string_view what, int host_errno);

std::optional<std::string> temp_folder_refusal(std::string_view temp_directory, HostTree& tree,
                                               const std::string& interpreter_host_path);

}  // namespace cw
