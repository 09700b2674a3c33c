// The settings phase: which directory the run keeps clean.
#pragma once

#include <string>

namespace cw {

class DosFiles;
class ErrorPolicy;

inline constexpr const char* kDefaultTempDirectory = "C:\\WINDOWS\\TEMP";

// Makes sure the settings file exists, reads its first line as the temp directory (the
// default, written back as the file's only line, when that line is empty or missing) and
// returns it with a "\" at the end.
std::string settings_phase(DosFiles& files, ErrorPolicy& policy);

}  // namespace cw
