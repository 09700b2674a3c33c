#include "host/termination.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace cw {
namespace {

// Read by every thread (the purge's pool asks it too), written by the handler: a lock-free
// atomic, which a signal handler may use as it may a sig_atomic_t.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

// What the second request writes and restores; set before it can be needed.
char restore_bytes[256];
std::atomic<int> restore_bytes_size{0};
std::atomic<int> restore_bytes_fd{-1};
termios restore_settings;
std::atomic<int> restore_settings_fd{-1};

void on_request(int) {
  const int saved_errno = errno;
  if (requested.load()) {
    const int fd = restore_bytes_fd.load();
    const int size = restore_bytes_size.load();
    if (fd >= 0 && size > 0) {
      ssize_t ignored = write(fd, restore_bytes, static_cast<std::size_t>(size));
      (void)ignored;
    }
    const int terminal = restore_settings_fd.load();
    if (terminal >= 0) tcsetattr(terminal, TCSANOW, &restore_settings);
    _exit(0);
  }
  requested.store(1);
  errno = saved_errno;
}

}  // namespace

void install_termination_handlers() {
  struct sigaction action {};
  action.sa_handler = on_request;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kTerminationSignals) sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = 0;
  for (int signal_number : kTerminationSignals) sigaction(signal_number, &action, nullptr);
}

bool termination_requested() { return requested.load() != 0; }

void on_second_request_write(int fd, std::string_view bytes) {
  restore_bytes_fd = -1;
  const std::size_t size = std::min(bytes.size(), sizeof restore_bytes);
  std::memcpy(restore_bytes, bytes.data(), size);
  restore_bytes_size = static_cast<int>(size);
  restore_bytes_fd = size > 0 ? fd : -1;
}

void on_second_request_restore(int terminal_fd, const termios& settings) {
  restore_settings_fd = -1;
  restore_settings = settings;
  restore_settings_fd = terminal_fd;
}

void forget_second_request_restore() { restore_settings_fd = -1; }

}  // namespace cw
