#include "phases/settings_fault.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "dos/dos_error.h"
#include "dos/line_format.h"
#include "file_services/host_dos_files.h"
#include "host/fd_stream.h"
#include "phases/own_files.h"

namespace cw {
namespace {

constexpr std::string_view kSettingsFileName = std::string_view(kSettingsFilePath).substr(3);

// The length of the settings file's first line, when it can be measured.
std::optional<std::size_t> first_line_bytes(HostDosFiles& files) {
  try {
    UniqueFd fd = files.open_file(kSettingsFilePath, OpenMode::kReadLines);
    FdSource source(fd.get());
    return first_line_length(source);
  } catch (const DosError&) {
    return std::nullopt;
  }
}

// Why the first line cannot be read whole: the error that reading it raised; `length`,
// when known, the line's length in bytes.
std::string unreadable_settings_reason(int error, std::optional<std::size_t> length) {
  std::string why = std::string("the first line of the settings file ") + kSettingsFilePath +
                    " cannot be read whole (";
  if (error == err::kIllegalFunctionCall && length)
    why += std::to_string(*length) + " bytes, longer than the " + std::to_string(kMaxLineLength) +
           " a line may hold";
  else
    why += described_error(error);
  return why + "): the file is left as it is, and nothing is deleted or recorded";
}

// What the entry `host_name` of drive C:'s root (open at `root_fd`) is, when it is no
// regular file: "a folder", "a symbolic link (to /dev/zero)"; empty for a regular file.
std::string what_it_is(int root_fd, const std::string& host_name) {
  const std::optional<EntryStatus> status = status_of(root_fd, host_name.c_str());
  if (!status || status->is_regular()) return {};
  if (status->is_directory()) return "it is a folder";
  if (status->is_link()) {
    char target[4096];
    const ssize_t length = readlinkat(root_fd, host_name.c_str(), target, sizeof target - 1);
    return "it is a symbolic link" +
           (length > 0 ? " (to " + std::string(target, static_cast<std::size_t>(length)) + ")"
                       : std::string());
  }
  if (S_ISFIFO(status->mode)) return "it is a FIFO";
  if (S_ISSOCK(status->mode)) return "it is a socket";
  if (S_ISCHR(status->mode) || S_ISBLK(status->mode)) return "it is a device";
  return "it is no regular file";
}

// Why the settings file cannot be opened as a regular file, with its host path.
std::string unopenable_reason(const SettingsFault& fault, HostDosFiles& files) {
  std::string path = kSettingsFilePath;
  std::string why;
  try {
    HostTree& tree = files.tree();
    HostDirectory& root = tree.directory('C', {});
    if (const IndexedEntry* entry = tree.find_now(root, kSettingsFileName)) {
      const std::string host_name = entry->host_name;
      path += " (" + root.host_path + "/" + host_name + ")";
      why = what_it_is(root.fd.get(), host_name);
    }
  } catch (const DosError&) {
    // The host path is then not known; the error still says why.
  }
  if (fault.host_errno != 0)
    why += (why.empty() ? "" : ", ") + std::string(std::strerror(fault.host_errno));
  return "the settings file " + path + " is there but cannot be read as a regular file (" +
         (why.empty() ? "" : why + "; ") + described_error(fault.error) +
         "): it is left as it is, the default folder is not used in its place, and nothing "
         "is deleted or recorded";
}

}  // namespace

std::string settings_fault_reason(const SettingsFault& fault, HostDosFiles& files) {
  if (fault.stage == SettingsFault::Stage::kOpen) return unopenable_reason(fault, files);
  return unreadable_settings_reason(fault.error, first_line_bytes(files));
}

}  // namespace cw
