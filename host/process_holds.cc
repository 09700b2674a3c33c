#include "host/process_holds.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "dos/dos_error.h"
#include "host/descriptor_room.h"
#include "host/directory_reader.h"
#include "host/host_calls.h"
#include "host/unique_fd.h"
#include "host/work_pool.h"

namespace cw {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A decimal process id, or 0 for any other name of /proc.
pid_t pid_of(std::string_view name) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  return error == std::errc() && end == name.data() + name.size() ? pid : 0;
}

// Whether a failed call says only that the process ended, or is not this user's to read.
bool says_process_out_of_reach(int error) {
  return error == ENOENT || error == ESRCH || error == EACCES || error == EPERM;
}

// The whole of a small /proc file, or false when it cannot be read.
bool read_whole(int dir_fd, const char* name, std::string& text) {
  const UniqueFd fd(host_openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  text.clear();
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// "<path><what><detail>", put together piece by piece.
std::string said(const char* path, const char* what, const char* detail) {
  std::string text = path;
  text.append(what);
  text.append(detail);
  return text;
}

// A thread keeps at most this many different entries (about 60 bytes each) before they
// are told; past it the reading stops, as when the visitor asks it to.
constexpr std::size_t kMostCollected = std::size_t{1} << 16;

// Reads the processes handed to it, on one thread, and keeps what they hold on the device
// until the caller tells the visitor, one thread at a time.
class ProcessReader {
 public:
  explicit ProcessReader(dev_t device) : device_(device) {}

  // Reads what the process at `pid_fd` holds; false when part of it could not be read.
  // Stops early, with stopped() set, when the visitor asks it to.
  bool read(int pid_fd, pid_t pid) {
    pid_ = pid;
    pid_fd_ = pid_fd;
    named_ = false;
    bool whole = status_of_link(pid_fd, "cwd", HoldKind::kWorkingDirectory);
    whole = status_of_link(pid_fd, "root", HoldKind::kRootDirectory) && whole;
    whole = descriptors(pid_fd) && whole;
    return maps(pid_fd) && whole;
  }
  bool stopped() const { return stopped_; }
  // The first failure that says more than "out of reach"; 0 when there was none.
  int trouble() const { return trouble_; }
  // What the processes read so far hold, in the order found; their names live as long as
  // the reader.
  const std::vector<ProcessHold>& holds() const { return holds_; }

 private:
  // Tells of the entry that a magic link of /proc/PID leads to, when it lies on the device.
  bool status_of_link(int dir_fd, const char* name, HoldKind kind) {
    if (stopped_) return true;
    struct statx st {};
    if (host_statx(dir_fd, name, 0, STATX_INO, &st) != 0) return failed();
    tell(makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, kind);
    return true;
  }

  bool descriptors(int pid_fd) {
    const UniqueFd fd_dir(host_openat(pid_fd, "fd", kDirectoryFlags));
    if (!fd_dir.valid()) return failed();
    try {
      DirectoryReader reader(fd_dir.get(), DirectoryReader::OnItsOwnPosition{});
      bool whole = true;
      while (const dirent64* entry = reader.next()) {
        if (stopped_) return true;
        // A descriptor closed since the directory was read is no longer held; any other
        // failure leaves what it held unknown.
        if (!status_of_link(fd_dir.get(), entry->d_name, HoldKind::kOpen) && errno != ENOENT)
          whole = false;
      }
      return whole;
    } catch (const DosError& failure) {
      errno = failure.host_errno();
      return failed();
    }
  }

  // "start-end perms offset major:minor inode path": the device in hex, the inode in decimal.
  bool maps(int pid_fd) {
    if (stopped_) return true;
    if (!read_whole(pid_fd, "maps", text_)) return failed();
    std::string_view rest = text_;
    while (!rest.empty() && !stopped_) {
      const std::size_t end = rest.find('\n');
      map_line(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return true;
  }

  void map_line(std::string_view line) {
    for (int field = 0; field < 3; ++field) {
      const std::size_t blank = line.find(' ');
      if (blank == std::string_view::npos) return;
      line.remove_prefix(blank + 1);
    }
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    const char* at = line.data();
    const char* end = line.data() + line.size();
    auto [after_major, e1] = std::from_chars(at, end, major, 16);
    if (e1 != std::errc() || after_major == end || *after_major != ':') return;
    auto [after_minor, e2] = std::from_chars(after_major + 1, end, minor, 16);
    if (e2 != std::errc() || after_minor == end || *after_minor != ' ') return;
    auto [after_inode, e3] = std::from_chars(after_minor + 1, end, inode);
    if (e3 != std::errc() || inode == 0) return;
    tell(makedev(major, minor), static_cast<ino_t>(inode), HoldKind::kMapped);
  }

  // Notes the failure in errno when it says more than "out of reach"; always false.
  bool failed() {
    if (!says_process_out_of_reach(errno) && trouble_ == 0) trouble_ = errno == 0 ? EIO : errno;
    return false;
  }

  void tell(dev_t device, ino_t inode, HoldKind kind) {
    if (device != device_) return;
    // Many processes map the same libraries: each entry is kept once, with its first holder.
    if (seen_.count(HeldEntryKey{device, inode})) return;
    if (holds_.size() >= kMostCollected) {
      stopped_ = true;
      return;
    }
    if (!named_) name_process();
    seen_.insert(HeldEntryKey{device, inode});
    holds_.push_back(ProcessHold{device, inode, pid_, kind, names_.back()});
  }

  // Its name is read only for a process that holds something on the device: most hold
  // nothing there, and the name takes four calls.
  void name_process() {
    named_ = true;
    std::string name;
    if (read_whole(pid_fd_, "comm", name) && !name.empty() && name.back() == '\n')
      name.pop_back();
    else
      name.assign(1, '?');
    names_.push_back(std::move(name));
  }

  const dev_t device_;
  pid_t pid_ = 0;
  int pid_fd_ = -1;
  bool named_ = false;
  std::deque<std::string> names_;  // a deque: a name stays where it is while more come
  std::vector<ProcessHold> holds_;
  std::unordered_set<HeldEntryKey, HeldEntryKeyHash> seen_;
  std::string text_;
  bool stopped_ = false;
  int trouble_ = 0;
};

// One thread's share of the processes, and what came of it.
struct ReaderPart {
  std::unique_ptr<ProcessReader> reader;
  std::size_t read = 0;
  std::size_t skipped = 0;
  int trouble = 0;  // the first failure that says more than "out of reach"
};

constexpr std::size_t kMostThreads = 4;

// Reads every `count`th process of `pids`, from the `first`, until one fails for a cause
// other than "out of reach" or the reader stops.
void read_part(int proc_fd, const std::vector<std::string>& pids, std::size_t first,
               std::size_t count, ReaderPart& part) {
  ProcessReader& reader = *part.reader;
  for (std::size_t i = first; i < pids.size(); i += count) {
    const UniqueFd pid_fd(host_openat(proc_fd, pids[i].c_str(), kDirectoryFlags));
    const int open_error = errno;
    const bool whole =
        pid_fd.valid() && reader.read(pid_fd.get(), static_cast<pid_t>(std::stol(pids[i])));
    ++(whole ? part.read : part.skipped);
    part.trouble = pid_fd.valid()                          ? reader.trouble()
                   : says_process_out_of_reach(open_error) ? 0
                                                           : open_error;
    if (part.trouble != 0 || reader.stopped()) return;
  }
}

}  // namespace

ProcessScan scan_process_holds(dev_t device, pid_t except, const HoldVisitor& visit,
                               const char* proc_path) {
  ProcessScan scan;
  const UniqueFd proc(host_openat(AT_FDCWD, proc_path, kDirectoryFlags));
  struct statfs fs {};
  if (!proc.valid() || host_fstatfs(proc.get(), &fs) != 0) {
    // Only "not there" tells that there is nothing to read.
    const int error = errno;
    (error == ENOENT || error == ENOTDIR ? scan.unknown_why : scan.failed_why) =
        said(proc_path, " cannot be opened: ", std::strerror(error));
    return scan;
  }
  if (fs.f_type != PROC_SUPER_MAGIC) {
    scan.unknown_why = said(proc_path, " is not a proc file system", "");
    return scan;
  }
  std::vector<std::string> pids;
  try {
    DirectoryReader processes(proc.get(), DirectoryReader::OnItsOwnPosition{});
    while (const dirent64* entry = processes.next()) {
      const pid_t pid = pid_of(entry->d_name);
      if (pid != 0 && pid != except) pids.emplace_back(entry->d_name);
    }
  } catch (const DosError& failure) {
    scan.failed_why =
        said(proc_path, " could not be read to its end: ", std::strerror(failure.host_errno()));
    return scan;
  }
  // Reading a process's maps takes most of the time, and each takes that process's own
  // lock: the processes are read side by side, each reader holding four descriptors.
  const unsigned threads = static_cast<unsigned>(std::clamp<std::size_t>(
      std::min<std::size_t>(std::thread::hardware_concurrency(), free_descriptors() / 16), 1,
      kMostThreads));
  std::vector<ReaderPart> parts(threads);
  for (unsigned t = 0; t < threads; ++t) parts[t].reader = std::make_unique<ProcessReader>(device);
  {
    WorkPool pool(threads);
    for (unsigned t = 0; t < threads; ++t) {
      // A task has no caller to throw to: memory that runs out is a reading that failed.
      auto task = [&, t] {
        try {
          read_part(proc.get(), pids, t, threads, parts[t]);
        } catch (const std::bad_alloc&) {
          parts[t].trouble = ENOMEM;
        }
      };
      if (!pool.submit(task)) task();
    }
    pool.wait();
  }
  for (const ReaderPart& part : parts) {
    scan.processes_read += part.read;
    scan.processes_skipped += part.skipped;
    if (part.trouble != 0 && scan.failed_why.empty())
      scan.failed_why = said(proc_path, " could not be read: ", std::strerror(part.trouble));
    if (part.reader->stopped()) scan.stopped = true;
  }
  for (const ReaderPart& part : parts)
    for (const ProcessHold& hold : part.reader->holds())
      if (!scan.stopped && !visit(hold)) scan.stopped = true;
  return scan;
}

}  // namespace cw
