#include "safety/drive_lock.h"

#include <errno.h>
#include <sys/file.h>

#include "dos/dos_error.h"

namespace cw {

DriveLock DriveLock::take(const DriveMap& drives, char letter) {
  UniqueFd root;
  try {
    root = drives.open_root(letter);
  } catch (const DosError&) {
    return DriveLock(State::kNoDrive, UniqueFd());
  }
  // flock belongs to this open file description alone: the descriptor is close-on-exec,
  // so a child command never holds it, and the lock goes with this process.
  while (flock(root.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return DriveLock(State::kBusy, UniqueFd());
    return DriveLock(State::kNoDrive, UniqueFd());
  }
  return DriveLock(State::kHeld, std::move(root));
}

}  // namespace cw
