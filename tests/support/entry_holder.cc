#include "entry_holder.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace cw::test {
namespace {

constexpr int kWaitFd = 3;   // the holder reads here until the test closes the other end
constexpr int kReadyFd = 4;  // the holder writes '1' here once it holds the entry

bool hold(const char* path, EntryHolder::Way way) {
  switch (way) {
    case EntryHolder::Way::kOpenReadOnly:
      return open(path, O_RDONLY) >= 0;
    case EntryHolder::Way::kMapped: {
      const int fd = open(path, O_RDONLY);
      if (fd < 0) return false;
      // Only the map holds it once the descriptor is closed.
      const bool mapped = mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0) != MAP_FAILED;
      close(fd);
      return mapped;
    }
    case EntryHolder::Way::kWorkingDirectory:
      return chdir(path) == 0;
  }
  return false;
}

// In the child, between fork and exit: system calls only. Every descriptor but its own
// two pipe ends is closed first, so that it holds nothing of the test's, and no other
// holder keeps its pipe open.
[[noreturn]] void be_holder(const char* path, EntryHolder::Way way, uid_t user, int wait_fd,
                            int ready_fd) {
  const int high_wait = fcntl(wait_fd, F_DUPFD, 100);
  const int high_ready = fcntl(ready_fd, F_DUPFD, 101);
  if (high_wait < 0 || high_ready < 0 || dup2(high_wait, kWaitFd) < 0 ||
      dup2(high_ready, kReadyFd) < 0)
    _exit(1);
  syscall(SYS_close_range, kReadyFd + 1, ~0U, 0);
  prctl(PR_SET_NAME, EntryHolder::kName);
  const bool held =
      hold(path, way) && (user == static_cast<uid_t>(-1) ||
                          (setgroups(0, nullptr) == 0 && setresgid(user, user, user) == 0 &&
                           setresuid(user, user, user) == 0));
  const char answer = held ? '1' : '0';
  if (write(kReadyFd, &answer, 1) != 1) _exit(1);
  close(kReadyFd);
  char byte;
  while (read(kWaitFd, &byte, 1) != 0) {
  }
  _exit(0);
}

}  // namespace

EntryHolder::EntryHolder(const std::filesystem::path& path, Way way, uid_t user) {
  int wait[2], ready[2];
  if (pipe2(wait, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the holder";
    return;
  }
  const std::string host_path = path.string();
  pid_ = fork();
  if (pid_ == 0) be_holder(host_path.c_str(), way, user, wait[0], ready[1]);
  close(wait[0]);
  close(ready[1]);
  go_ = UniqueFd(wait[1]);
  const UniqueFd answer_fd(ready[0]);
  char answer = 0;
  if (pid_ < 0 || read(answer_fd.get(), &answer, 1) != 1 || answer != '1')
    ADD_FAILURE() << "the holder could not hold " << host_path;
}

void EntryHolder::release() {
  go_.reset();
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

}  // namespace cw::test
