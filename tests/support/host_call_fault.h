// Host calls that fail on purpose: one entry of the host-call table (host/host_calls.h)
// is replaced by a wrapper that fails one chosen call with a chosen errno, and the real
// table comes back when the fault goes out of scope.
//
// The table holds plain function pointers, so the fault's settings live in static state:
// one fault at a time.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>

#include "host/host_calls.h"

namespace cw::test {

// kWrite and kFsync name their file by its descriptor (its path as the host has it),
// kRenameat by the entry that is renamed.
enum class HostCall { kOpenat, kStatx, kReadlinkat, kWrite, kFsync, kRenameat };

inline const char* host_call_name(HostCall call) {
  switch (call) {
    case HostCall::kOpenat:
      return "openat";
    case HostCall::kStatx:
      return "statx";
    case HostCall::kReadlinkat:
      return "readlinkat";
    case HostCall::kWrite:
      return "write";
    case HostCall::kFsync:
      return "fsync";
    case HostCall::kRenameat:
      return "renameat";
  }
  return "?";
}

// The host path that a call names by `dir_fd` and `path`, with the folder behind `dir_fd`
// spelled as the host has it (/proc/self/fd): "" and "." name that folder, ".." is kept as
// a last component, a "/" at the end is dropped.
inline std::string call_target(int dir_fd, const char* path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (!name.empty() && name.front() == '/') return name;
  char buffer[PATH_MAX];
  std::string folder;
  if (dir_fd == AT_FDCWD) {
    if (getcwd(buffer, sizeof buffer)) folder = buffer;
  } else {
    const std::string link = "/proc/self/fd/" + std::to_string(dir_fd);
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length > 0) folder.assign(buffer, static_cast<std::size_t>(length));
  }
  if (name.empty() || name == ".") return folder;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// While it exists, the call of kind `call` that comes after `skip` calls of that kind whose
// target (call_target) `match` accepts fails with `error`; that one call alone, so that a
// test can fail each step of an operation in turn, or with `every_time` each such call from
// then on, so that a retry fails too. Without `match` every call counts.
class HostCallFault {
 public:
  using Match = std::function<bool(const std::string& target)>;

  HostCallFault(HostCall call, int error, Match match = {}, int skip = 0, bool every_time = false) {
    state() = State{call, error, std::move(match), skip, every_time, false};
    HostCalls& table = host_calls();
    table = real_host_calls();
    switch (call) {
      case HostCall::kOpenat:
        table.openat = failing_openat;
        break;
      case HostCall::kStatx:
        table.statx = failing_statx;
        break;
      case HostCall::kReadlinkat:
        table.readlinkat = failing_readlinkat;
        break;
      case HostCall::kWrite:
        table.write = failing_write;
        break;
      case HostCall::kFsync:
        table.fsync = failing_fsync;
        break;
      case HostCall::kRenameat:
        table.renameat = failing_renameat;
        break;
    }
  }
  ~HostCallFault() {
    host_calls() = real_host_calls();
    state() = State{};
  }
  HostCallFault(const HostCallFault&) = delete;
  HostCallFault& operator=(const HostCallFault&) = delete;

  // Whether the chosen call came, and failed.
  bool struck() const { return state().struck; }

 private:
  struct State {
    HostCall call = HostCall::kOpenat;
    int error = 0;
    Match match;
    int skip = 0;
    bool every_time = false;
    bool struck = false;
  };

  static State& state() {
    static State current;
    return current;
  }

  // Whether this call is the one that fails; sets errno when it is. Walks side by side make
  // their calls from several threads.
  static bool fails(HostCall call, int dir_fd, const char* path) {
    static std::mutex calls;
    const std::lock_guard<std::mutex> lock(calls);
    State& fault = state();
    if ((fault.struck && !fault.every_time) || call != fault.call) return false;
    if (fault.match && !fault.match(call_target(dir_fd, path))) return false;
    if (fault.skip-- > 0) return false;
    fault.struck = true;
    errno = fault.error;
    return true;
  }

  static int failing_openat(int dir_fd, const char* path, int flags, mode_t mode) {
    if (fails(HostCall::kOpenat, dir_fd, path)) return -1;
    return real_host_calls().openat(dir_fd, path, flags, mode);
  }
  static int failing_statx(int dir_fd, const char* path, int flags, unsigned int mask,
                           struct statx* out) {
    if (fails(HostCall::kStatx, dir_fd, path)) return -1;
    return real_host_calls().statx(dir_fd, path, flags, mask, out);
  }
  static ssize_t failing_readlinkat(int dir_fd, const char* path, char* buffer, size_t size) {
    if (fails(HostCall::kReadlinkat, dir_fd, path)) return -1;
    return real_host_calls().readlinkat(dir_fd, path, buffer, size);
  }
  static ssize_t failing_write(int fd, const void* bytes, size_t size) {
    if (fails(HostCall::kWrite, fd, "")) return -1;
    return real_host_calls().write(fd, bytes, size);
  }
  static int failing_fsync(int fd) {
    if (fails(HostCall::kFsync, fd, "")) return -1;
    return real_host_calls().fsync(fd);
  }
  static int failing_renameat(int from_dir_fd, const char* from, int to_dir_fd, const char* to) {
    if (fails(HostCall::kRenameat, from_dir_fd, from)) return -1;
    return real_host_calls().renameat(from_dir_fd, from, to_dir_fd, to);
  }
};

}  // namespace cw::test
