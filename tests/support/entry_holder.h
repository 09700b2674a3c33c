// A process that holds one entry while a test runs the program: it opens a file read-only
// (so that nothing about the file changes), maps it, or makes a folder its working
// directory, then waits until its pipe closes. The test's end (or the test process's death)
// closes the pipe, so the holder never outlives its test.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "host/unique_fd.h"

namespace cw::test {

class EntryHolder {
 public:
  enum class Way { kOpenReadOnly, kMapped, kWorkingDirectory };
  // The name each holder gives itself (its comm), which the log shows beside its id.
  static constexpr const char* kName = "entry-holder";

  // Returns once the holder holds `path`; the test fails (ADD_FAILURE) when it could not.
  // With `user` (a test run as root) the holder takes the entry, then becomes that user
  // (and the group of the same number) while it holds it.
  EntryHolder(const std::filesystem::path& path, Way way, uid_t user = static_cast<uid_t>(-1));
  ~EntryHolder() { release(); }
  EntryHolder(const EntryHolder&) = delete;
  EntryHolder& operator=(const EntryHolder&) = delete;

  pid_t pid() const { return pid_; }
  // Closes the pipe and waits for the holder to end.
  void release();

 private:
  pid_t pid_ = -1;
  UniqueFd go_;  // the write end of the pipe the holder waits on
};

}  // namespace cw::test
