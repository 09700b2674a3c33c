/*
 * Maps drive letters to host folders and opens their roots. The environment fills the map first,
 * without touching the disk; both root-opening methods then go through host_directory, which
 * refuses unmapped letters and sets up the default drive C on first use. Remarks for the user
 * gather in default_note_ along the way instead of stopping the run.
 */
#include "drives/drive_map.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "dos/dos_error.h"
#include "dos/dos_name.h"
#include "drives/default_drive.h"
#include "drives/host_folder_walk.h"
#include "host/host_calls.h"
#include "host/host_errors.h"

namespace cw {
namespace fs = std::filesystem;

namespace {

std::string joined(std::string_view first, std::string_view second) {
  return std::string(first) + std::string(second);
}

}  // namespace

// Gives the index into directories_, 0 to 25 ('C' is 2), or -1 for anything that is no letter;
// callers test for -1 before indexing.
int DriveMap::slot(char letter) {
  letter = to_upper_ascii(letter);
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
}

DriveMap DriveMap::from_environment() {
  DriveMap drives;
  std::string name = "CLEARWARDEN_DRIVE_X";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // Overwrites the trailing X, so the placeholder letter has to stay the last character of the
    // name.
    name.back() = letter;
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) continue;
    if (value[0] != '/') {
      drives.ignored_.push_back(name + "=" + value +
                                " is not an absolute path and is ignored: drive " + letter +
                                ": is not mapped");
      continue;
    }
    drives.map(letter, value);
  }
  // A drive C: named by a path that is not absolute is not replaced by the default one: the
  // run would work on another drive than the one that was meant.
  const char* drive_c = std::getenv("CLEARWARDEN_DRIVE_C");
  if (drive_c && *drive_c && drive_c[0] != '/') {
    drives.default_note_ =
        "drive C: is not mapped: CLEARWARDEN_DRIVE_C names no absolute path, and the default "
        "drive C: is not used in its place";
    return drives;
  }
  if (!drives.is_mapped('C')) {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (const std::optional<std::string> directory = default_drive_c_directory(data_home, home)) {
      drives.map('C', *directory);
      // Set only for the fallback folder: a drive C named by CLEARWARDEN_DRIVE_C never gets
      // folders or a link made in it.
      drives.drive_c_is_default_ = true;
      if (data_home && data_home[0] != '\0' && data_home[0] != '/')
        drives.default_note_ =
            joined("XDG_DATA_HOME is not an absolute path and is ignored: ", data_home);
    } else {
      drives.default_note_ =
          "drive C: is not mapped: neither CLEARWARDEN_DRIVE_C, XDG_DATA_HOME nor HOME names "
          "a folder";
    }
  }
  return drives;
}

DriveMap DriveMap::from_environment_read_only() {
  DriveMap drives = from_environment();
  // Setting this after the map is built is early enough, as set-up waits for the first
  // host_directory call.
  drives.read_only_ = true;
  return drives;
}

std::string DriveMap::default_drive_pending(const std::string& interpreter) const {
  if (!drive_c_is_default_) return {};
  // The dereference holds because drive_c_is_default_ is set only after C has been mapped.
  const std::string& root = *directories_['C' - 'A'];
  const InterpreterLinkState link = examine_interpreter_link(root, interpreter);
  std::error_code ec;
  if (!fs::exists(root, ec))
    return "a run creates drive C: at " + root + " with WINDOWS/TEMP inside; " + link.why;
  return link.need == InterpreterLinkState::Need::kInOrder ? std::string() : link.why;
}

// A letter outside A to Z is ignored without an error, and a second mapping of the same letter
// replaces the first.
void DriveMap::map(char letter, std::string host_directory) {
  int i = slot(letter);
  if (i >= 0) directories_[i] = std::move(host_directory);
}

bool DriveMap::is_mapped(char letter) const {
  int i = slot(letter);
  return i >= 0 && directories_[i].has_value();
}

const std::string& DriveMap::host_directory(char letter) const {
  if (!is_mapped(letter)) raise(err::kDeviceUnavailable);
  // Set-up runs before the path is handed out, so on first use the folder can exist by the time
  // the caller opens it.
  if (slot(letter) == 'C' - 'A' && drive_c_is_default_) set_up_default_drive_c();
  return *directories_[slot(letter)];
}

UniqueFd DriveMap::open_root(char letter) const {
  const std::string& dir = host_directory(letter);
  HostFolderWalk walk = open_host_folder(dir);
  // An unsafe way has its own explanation in walk.why, so it is thrown with that text; the other
  // failures carry only an errno to translate.
  if (walk.outcome == HostFolderWalk::Outcome::kUnsafe)
    throw RefusedWay(KeepReason::kOther, err::kDiskNotReady,
                     std::string("drive ") + to_upper_ascii(letter) + ": is mapped to " + dir +
                         ", and " + walk.why);
  if (walk.outcome != HostFolderWalk::Outcome::kOpened)
    raise_host_error(walk.host_errno, HostOperation::kDriveRoot);
  return std::move(walk.fd);
}

UniqueFd DriveMap::open_root_to_compare(char letter) const {
  const std::string& dir = host_directory(letter);
  // Opened in one call without open_host_folder, so the kUnsafe refusal of open_root does not
  // arise here; O_DIRECTORY makes anything but a directory fail.
  UniqueFd fd(host_openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) raise_host_error(errno, HostOperation::kDriveRoot);
  return fd;
}

void DriveMap::set_up_default_drive_c() const {
  if (default_set_up_ || read_only_) return;
  // Set before the work starts, so set-up is tried once per map and a failure is neither repeated
  // nor noted twice.
  default_set_up_ = true;
  const fs::path root = *directories_['C' - 'A'];
  auto note = [this](const std::string& text) {
    if (text.empty()) return;
    // Joins remarks with "; ", which keeps an earlier one, such as that about a relative
    // XDG_DATA_HOME.
    if (!default_note_.empty()) default_note_ += "; ";
    default_note_ += text;
  };
  std::error_code ec;
  if (!fs::exists(root, ec)) {
    // First use: the folder and its temp directory. A failure here shows later as drive
    // C not being ready.
    fs::create_directories(root / "WINDOWS" / "TEMP", ec);
    if (ec) {
      note("drive C: cannot be created at " + root.string() + ": " + ec.message());
      // Without the root folder there is nowhere to put the link, so that step is skipped.
      return;
    }
    note("drive C: created at " + root.string());
  }
  // The interpreter where COMSPEC's default expects it, on every use: an earlier
  // installation or build may have left a link to an interpreter that is gone.
  note(put_interpreter_link_right(root.string(), interpreter_executable()));
}

}  // namespace cw
