// The settings phase: which directory the run keeps clean.
#pragma once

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
// returns it with a "\" at the end.
std::string settings_phase(DosFiles& files, ErrorPolicy& policy);

}  // namespace cw
