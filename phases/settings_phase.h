// The settings phase: which directory the run keeps clean.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cw {

class DosError;
class DosFiles;
class ErrorPolicy;

inline constexpr const char* kDefaultTempDirectory = "C:\\WINDOWS\\TEMP";

// The UTF-8 byte-order mark, which some editors put at the start of a text file: in the
// settings line it is part of the path, and no DOS path begins with it.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Why a settings file that is there gave the run no line to go by.
struct SettingsFault {
  enum class Stage {
    kNone,       // the line was read, or there is no settings file
    kOpen,       // it cannot be opened as a regular file for reading
    kFirstLine,  // its first line cannot be read whole
  };
  Stage stage = Stage::kNone;
  int error = 0;       // the DOS error raised
  int host_errno = 0;  // the host's error behind it, 0 when the platform decided it

  bool any() const { return stage != Stage::kNone; }
};

// Makes sure the settings file exists, reads its first line as the temp directory (the
// default, written back as the file's only line, when that line is empty or missing) and
// returns it with a "\" at the end. Only a settings file that is not there gives way to the
// default. One that is there but cannot be opened as a regular file (a folder, a FIFO, a
// device, a link, no permission), or whose first line cannot be read whole (longer than a
// line may be, or a read that fails), is never taken for an empty one: the file is not
// written, and `fault` says why.
std::string settings_phase(DosFiles& files, ErrorPolicy& policy, SettingsFault* fault = nullptr);

// Whether `failure` of the open for reading says that the settings file is not there (no
// such file, drive C: or its root missing), as opposed to one that is there and cannot be
// read.
bool says_no_settings_file(const DosError& failure);

}  // namespace cw
