// A file or folder that even root cannot unlink or remove (the immutable flag) while the
// guard lives: the host's refusal, made on purpose.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <filesystem>

#include "host/unique_fd.h"

namespace cw::test {

class ImmutableEntry {
 public:
  explicit ImmutableEntry(const std::filesystem::path& path) : path_(path) { set(FS_IMMUTABLE_FL); }
  ~ImmutableEntry() {
    if (made_) set(0);
  }
  ImmutableEntry(const ImmutableEntry&) = delete;
  ImmutableEntry& operator=(const ImmutableEntry&) = delete;
  // False where the file system takes no such flag.
  bool made() const { return made_; }

 private:
  void set(int flags) {
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    int now = 0;
    if (!fd.valid() || ioctl(fd.get(), FS_IOC_GETFLAGS, &now) != 0) return;
    now = (now & ~FS_IMMUTABLE_FL) | flags;
    made_ = ioctl(fd.get(), FS_IOC_SETFLAGS, &now) == 0 && flags != 0;
  }
  std::filesystem::path path_;
  bool made_ = false;
};

}  // namespace cw::test
