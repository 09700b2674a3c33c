// What a host entry is, asked of the host at the moment of asking, and whether DOS may enter
// it as a directory.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>

#include "host/unique_fd.h"

namespace cw {

// One entry as the host describes it: the entry itself, never what a symbolic link points to.
struct EntryStatus {
  mode_t mode = 0;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t allocated = 0;  // bytes of the blocks it takes on its file system
  std::uint64_t links = 0;      // hard links to the same file
  std::time_t modified = 0;
  // When the entry was born: its birth time, or its status-change time on a file system
  // that keeps none (the status changes at the birth too, and later only moves forward).
  timespec born{};
  // Whether `born` is the entry's birth time (false: its status-change time, which moves).
  bool has_birth_time = false;
  // When its status last changed: a rename, a move into another folder, a write, a new
  // link or mode. A rename keeps the birth time, so only this shows an entry moved in.
  timespec changed{};
  uid_t owner = 0;
  gid_t group = 0;
  // The root of a mount. A bind mount of a folder of the same file system has its parent's
  // device number, so the device alone does not show it.
  bool mount_root = false;

  // The bytes its file system gets back when this name of it is unlinked: the blocks of a
  // regular file whose last link it is (a sparse file's holes take none), else nothing.
  std::uint64_t freed_by_unlink() const { return is_regular() && links <= 1 ? allocated : 0; }

  bool is_directory() const { return S_ISDIR(mode); }
  bool is_regular() const { return S_ISREG(mode); }
  bool is_link() const { return S_ISLNK(mode); }
  // Read-only in the DOS sense: a regular file whose owner write bit is clear. Asked of the
  // mode, not of access(), because root may write to any file.
  bool read_only() const { return S_ISREG(mode) && !(mode & S_IWUSR); }
  bool born_at_or_after(const timespec& moment) const { return at_or_after(born, moment); }
  bool changed_at_or_after(const timespec& moment) const { return at_or_after(changed, moment); }
  static bool at_or_after(const timespec& time, const timespec& moment) {
    return time.tv_sec > moment.tv_sec ||
           (time.tv_sec == moment.tv_sec && time.tv_nsec >= moment.tv_nsec);
  }
  bool same_entry(const EntryStatus& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The platform's status of an entry from what the host's statx gave: the birth time when the
// file system keeps one (STATX_BTIME in the mask), else the status-change time.
EntryStatus status_from_statx(const struct statx& st);

// The status of the entry `name` of the directory open at `dir_fd`, or of that directory
// itself when `name` is empty. nullopt when the host cannot say, with its errno in `error`.
std::optional<EntryStatus> status_of(int dir_fd, const char* name, int* error = nullptr);

// Whether an entry of a directory on `parent_device` is one that DOS enters as a directory:
// a directory (a symbolic link never is) on its parent's file system that is not the root
// of a mount. Every other directory is a system entry: never listed, entered or removed.
bool may_enter(const EntryStatus& entry, dev_t parent_device);

// Why open_subdirectory did not open a directory.
enum class SubdirectoryRefusal {
  kNone,
  kMissing,          // no such entry
  kNotDirectory,     // a file, a link or a system entry
  kOtherFileSystem,  // a mount point, of another file system or a bind mount of this one
  kChanged,          // swapped for another entry between the look and the open
  kHostError,        // the host refused; its errno is kept
};

struct OpenedSubdirectory {
  UniqueFd fd;
  EntryStatus status;  // of the directory opened; of the entry looked at when refused
  SubdirectoryRefusal refusal = SubdirectoryRefusal::kNone;
  int host_errno = 0;

  bool opened() const { return refusal == SubdirectoryRefusal::kNone; }
};

// Whether an open may enter a directory on another file system (a mount point).
enum class FileSystems {
  kSame,      // never: the directory must be one that may_enter allows
  kMayCross,  // on the way down to the folder a run works in, which may be a mount point
};

// Opens the subdirectory `name` of the directory open at `parent_fd` (on `parent_device`)
// when DOS may enter it (may_enter; with FileSystems::kMayCross any directory). Nothing is
// followed: the open refuses symbolic links, and the directory opened must be the very
// entry that was looked at (and, with kSame, not a mount root), so an entry swapped between
// the two calls is never entered.
// `before_open`, when given, runs between the look and the open (tests swap entries there).
OpenedSubdirectory open_subdirectory(int parent_fd, dev_t parent_device, const char* name,
                                     const std::function<void()>& before_open = {},
                                     FileSystems file_systems = FileSystems::kSame);

// The DOS error for a refusal of open_subdirectory to a caller that resolves a path: every
// reason the entry cannot serve as a directory is a path not found (76); a refusal of the
// host goes through the errno mapping.
int path_error_of(const OpenedSubdirectory& result);

}  // namespace cw
