// A settings line written as a Linux path, not a DOS one: the hint that says how to write
// it, which the run's log and the check both give.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cw {

// How to write `line` (the settings line, "\" appended as a run takes it) when it looks like
// a Linux path: one that begins with "/" or "~", or that holds "/" between names ("T:/",
// "T:\SUB/INNER"), which DOS reads as a switch. Words that follow "the settings line X ";
// nullopt for a line that does not look like one.
std::optional<std::string> host_path_hint(std::string_view line);

}  // namespace cw
