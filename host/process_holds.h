// What the running processes hold on one file system: the entries they have open, map, or
// have as their working or root directory, read from /proc.
//
// Every open, status and file-system call goes through the host-call table
// (host/host_calls.h), so that a test can make any of them fail. A process that ends
// while it is read, or that this process may not look into (another user's, under
// hidepid, without CAP_SYS_PTRACE), is skipped and counted; only a /proc that is not
// there, or is no procfs, makes the whole reading fail.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace cw {

// An entry as the kernel knows it, for sets of the entries that processes hold.
struct HeldEntryKey {
  dev_t device;
  ino_t inode;
  bool operator==(const HeldEntryKey&) const = default;
};
struct HeldEntryKeyHash {
  std::size_t operator()(const HeldEntryKey& key) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.inode) * 31 +
                                      static_cast<std::uint64_t>(key.device));
  }
};

enum class HoldKind : char {
  kOpen = 'o',              // a descriptor of the process
  kMapped = 'm',            // a memory map of the process
  kWorkingDirectory = 'c',  // its working directory
  kRootDirectory = 'r',     // its root directory
};

struct ProcessHold {
  dev_t device = 0;
  ino_t inode = 0;
  pid_t pid = 0;
  HoldKind kind = HoldKind::kOpen;
  std::string_view name;  // the process's name (its comm), "?" when it cannot be read
};

// Called for each hold found; returns false to stop the reading (a bound was reached).
using HoldVisitor = std::function<bool(const ProcessHold& hold)>;

struct ProcessScan {
  // Why nothing could be read ("" when /proc was read): not there, or no procfs.
  std::string unknown_why;
  // Why what is held could not be found out ("" when it could): a call failed for a cause
  // other than a process that ended or that this user may not read (no descriptor or
  // memory left, an I/O error). What was found is then not all that is held.
  std::string failed_why;
  std::size_t processes_read = 0;
  // Processes that could not be read whole (ended meanwhile, or not this user's to read).
  std::size_t processes_skipped = 0;
  // The visitor asked to stop: what the remaining processes hold was not read.
  bool stopped = false;
};

// Reads /proc (at `proc_path`) for the entries on `device` that any process but `except`
// holds, and tells `visit` of them on the calling thread (the processes themselves are
// read side by side). An entry held several ways may be told more than once.
ProcessScan scan_process_holds(dev_t device, pid_t except, const HoldVisitor& visit,
                               const char* proc_path = "/proc");

}  // namespace cw
