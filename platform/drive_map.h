// Drive letters mapped onto host directories.
//
// Drive X is the host directory named by CLEARWARDEN_DRIVE_X. Drive C defaults, when its
// variable is unset, to ${XDG_DATA_HOME:-$HOME/.local/share}/clearwarden/drive_c, which the
// first use creates with WINDOWS/TEMP inside and COMMAND.COM at its root, a symbolic link
// to the interpreter. A configured drive is never created or populated.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace cw {

class DriveMap {
 public:
  // Reads the mapping from the environment.
  static DriveMap from_environment();
  // An explicit mapping, letter to host directory; for tests.
  void map(char letter, std::string host_directory);

  bool is_mapped(char letter) const;
  // The host directory of a mapped drive (the default drive C is set up first).
  // Raises 68 when the letter has no mapping.
  const std::string& host_directory(char letter) const;
  // Opens the drive's root directory. Raises 68 for a letter with no mapping and 71 when
  // the mapped folder is missing or cannot be read.
  UniqueFd open_root(char letter) const;

 private:
  static int slot(char letter);
  void set_up_default_drive_c() const;

  std::array<std::optional<std::string>, 26> directories_;
  bool drive_c_is_default_ = false;
  mutable bool default_set_up_ = false;
};

// The host path of the interpreter executable: this program itself when it is the
// interpreter, otherwise the `command` beside it (build tree) or in
// ../libexec/clearwarden (installed).
std::string interpreter_executable();

}  // namespace cw
