// Drive letters mapped onto host directories.
//
// Drive X is the host directory named by CLEARWARDEN_DRIVE_X. Drive C defaults, when its
// variable is unset, to ${XDG_DATA_HOME:-$HOME/.local/share}/clearwarden/drive_c, which the
// first use creates with WINDOWS/TEMP inside and COMMAND.COM at its root, a symbolic link
// to the interpreter; every later use puts that link right again. Without a home folder
// there is no default, and drive C is unmapped. A configured drive is never created,
// populated or changed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "drives/default_drive.h"
#include "host/unique_fd.h"

namespace cw {

class DriveMap {
 public:
  // Reads the mapping from the environment.
  static DriveMap from_environment();
  // Reads the same mapping for a look that changes nothing: the default drive C is never
  // set up (no folder created, no link put right). default_drive_pending() says what its
  // first use by a run would do.
  static DriveMap from_environment_read_only();
  // An explicit mapping, letter to host directory; for tests.
  void map(char letter, std::string host_directory);

  bool is_mapped(char letter) const;
  // The host directory of a mapped drive (the default drive C is set up first).
  // Raises 68 when the letter has no mapping.
  const std::string& host_directory(char letter) const;
  // Opens the drive's root directory. Raises 68 for a letter with no mapping and 71 when
  // the mapped folder is missing or cannot be read.
  UniqueFd open_root(char letter) const;
  // Opens the drive's root by its host path as the kernel resolves it, without the checks
  // of open_root: only for a caller that then compares what it opened with the identity of
  // a root that open_root has opened before (a pinned folder). Raises as open_root.
  UniqueFd open_root_to_compare(char letter) const;

  // What the default drive C has needed so far, for people: why there is none, that it
  // was created, that its COMMAND.COM link was put right or could not be. Empty when
  // there is nothing to say (a mapped drive C, or a default drive that was in order).
  const std::string& default_drive_note() const { return default_note_; }
  // Mappings that were left out, each in one line for people: a CLEARWARDEN_DRIVE_X that
  // is not an absolute path (it would name a folder relative to wherever a run happens to
  // start: the home folder under cron, "/" under systemd).
  const std::vector<std::string>& ignored_mappings() const { return ignored_; }
  // Whether drive C is the default one (CLEARWARDEN_DRIVE_C unset, a home folder found).
  bool drive_c_is_default() const { return drive_c_is_default_; }
  // For a read-only map: what a run's first use of the default drive C would do (create
  // it, put its COMMAND.COM link right), for `interpreter`; empty when nothing.
  std::string default_drive_pending(const std::string& interpreter) const;

 private:
  static int slot(char letter);
  void set_up_default_drive_c() const;

  std::array<std::optional<std::string>, 26> directories_;
  bool drive_c_is_default_ = false;
  bool read_only_ = false;
  mutable bool default_set_up_ = false;
  mutable std::string default_note_;
  std::vector<std::string> ignored_;
};

}  // namespace cw
