// One run at a time on a drive: a lock on the drive's root folder, held for the whole run
// and released by the kernel when the process ends, however it ends.
#pragma once

#include "drives/drive_map.h"
#include "host/unique_fd.h"

namespace cw {

class DriveLock {
 public:
  enum class State {
    kHeld,     // this process holds the lock
    kBusy,     // another process holds it
    kNoDrive,  // the drive is not mapped or its folder cannot be opened
  };

  // Takes the lock on `letter`'s root without waiting.
  static DriveLock take(const DriveMap& drives, char letter);

  State state() const { return state_; }

 private:
  DriveLock(State state, UniqueFd fd) : state_(state), fd_(std::move(fd)) {}

  State state_;
  UniqueFd fd_;  // open, and locked, while the lock is held
};

}  // namespace cw
