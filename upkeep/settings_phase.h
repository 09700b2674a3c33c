// The settings phase: which directory the run keeps clean.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cw {

class DosFiles;
class ErrorPolicy;

inline constexpr const char* kDefaultTempDirectory = "C:\\WINDOWS\\TEMP";

// The UTF-8 byte-order mark, which some editors put at the start of a text file: in the
// settings line it is part of the path, and no DOS path begins with it.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Makes sure the settings file exists, reads its first line as the temp directory (the
// default, written back as the file's only line, when that line is empty or missing) and
// returns it with a "\" at the end. A first line that cannot be read whole (longer than a
// line may be, or a read that fails) is never taken for an empty one: the file is not
// written, and `unreadable` gets the error (0 when the line was read).
std::string settings_phase(DosFiles& files, ErrorPolicy& policy, int* unreadable = nullptr);

// Why a run cleans nothing when the settings file's first line cannot be read whole (the
// error that reading it raised; `length`, when known, the line's length in bytes): the
// words of the run's log and of the check.
std::string unreadable_settings_reason(int error, std::optional<std::size_t> length);

}  // namespace cw
