#include "host/fd_line_output.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

namespace cw {
namespace {

// Holds SIGPIPE blocked while it lives, so that a write to a closed pipe fails with EPIPE
// instead of killing the process, and takes back a SIGPIPE that such a write left pending.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &saved_mask_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec no_wait{0, 0};
      sigtimedwait(&pipe_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t saved_mask_;
  bool was_pending_ = false;
};

// Waits until a non-blocking descriptor takes bytes again; false when it never will.
bool wait_writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  while (true) {
    const int ready = poll(&entry, 1, -1);
    if (ready > 0) return (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  const SigpipeBlock block;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_writable(fd)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool write_all_at(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      offset += written;
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool is_null_device(int fd) {
  struct stat status {};
  struct stat null_status {};
  return fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
         stat("/dev/null", &null_status) == 0 && S_ISCHR(null_status.st_mode) &&
         status.st_rdev == null_status.st_rdev;
}

FdLineOutput::FdLineOutput(int fd) : fd_(fd), discards_(is_null_device(fd)) {}

FdLineOutput::~FdLineOutput() { flush(); }

void FdLineOutput::write(std::string_view bytes) {
  if (discards_) return;
  buffer_.append(bytes);
  if (buffer_.size() > kFlushThreshold) flush();
}

void FdLineOutput::flush() {
  if (buffer_.empty()) return;
  // A refused write is dropped with the rest of the buffer: retrying would only fail
  // again, and a growing buffer would cost memory for nothing.
  write_all(fd_, buffer_);
  buffer_.clear();
}

}  // namespace cw
