/*
 * Keeps a table of 26 optional host directories, filled from the environment, and turns a drive
 * letter into a path or an open descriptor. Lookups go through host_directory(), which refuses
 * unmapped letters and sets up a default drive C before giving out its path. open_root() builds on
 * it, so merely opening a drive can create folders on the host.
 */
#include "platform/drive_map.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/host_errors.h"

namespace cw {
namespace fs = std::filesystem;

namespace {

std::string default_drive_c_directory() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (data_home && *data_home) {
    base = data_home;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : "/") / ".local" / "share";
  }
  return (base / "clearwarden" / "drive_c").string();
}

}  // namespace

int DriveMap::slot(char letter) {
  letter = to_upper_ascii(letter);
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
}

DriveMap DriveMap::from_environment() {
  DriveMap drives;
  std::string name = "CLEARWARDEN_DRIVE_X";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // Overwrites the trailing X, so one string serves all 26 variable names.
    name.back() = letter;
    const char* value = std::getenv(name.c_str());
    // A variable set to an empty string counts as unset, which for C brings in the default below.
    if (value && *value) drives.map(letter, value);
  }
  if (!drives.is_mapped('C')) {
    drives.map('C', default_drive_c_directory());
    drives.drive_c_is_default_ = true;
  }
  return drives;
}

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
  if (slot(letter) == 'C' - 'A' && drive_c_is_default_) set_up_default_drive_c();
  return *directories_[slot(letter)];
}

UniqueFd DriveMap::open_root(char letter) const {
  const std::string& dir = host_directory(letter);
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) raise_host_error(errno, HostOperation::kDriveRoot);
  return fd;
}

void DriveMap::set_up_default_drive_c() const {
  if (default_set_up_) return;
  // Set before the work, so a failed attempt is not repeated by this object.
  default_set_up_ = true;
  const fs::path root = *directories_['C' - 'A'];
  std::error_code ec;
  // A folder that already exists is left as it is, even when it lacks WINDOWS/TEMP or COMMAND.COM.
  if (fs::exists(root, ec)) return;
  // First use: the folder, its temp directory, and the interpreter where COMSPEC's
  // default expects it. A failure here shows later as drive C not being ready.
  fs::create_directories(root / "WINDOWS" / "TEMP", ec);
  if (ec) return;
  // A failure to make the link is ignored: the drive can still be opened without it.
  fs::create_symlink(interpreter_executable(), root / "COMMAND.COM", ec);
}

std::string interpreter_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "command";
  if (self.filename() == "command") return self.string();
  fs::path beside = self.parent_path() / "command";
  if (fs::exists(beside, ec)) return beside.string();
  // Two levels up from the executable: /usr/bin/tool gives /usr/libexec/clearwarden/command. This
  // last choice is returned without checking that it exists.
  return (self.parent_path().parent_path() / "libexec" / "clearwarden" / "command").string();
}

}  // namespace cw
