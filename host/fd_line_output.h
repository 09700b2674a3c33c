// Standard output as a LineOutput, and the write loop that every terminal writer shares.
#pragma once

#include <string>
#include <string_view>

#include <unistd.h>

#include "dos/line_output.h"

namespace cw {

// Writes every byte to `fd`, retrying after signals, partial writes and a non-blocking
// descriptor that is full. Returns false when the host refuses the write. A reader that
// has gone away (EPIPE) is a failed write, never a SIGPIPE that ends the process.
bool write_all(int fd, std::string_view bytes);

// Writes every byte to `fd` at `offset` (pwrite), retrying after signals and partial
// writes; false when the host refuses. The file's own offset is left as it is, and a
// descriptor that cannot seek (a pipe) refuses at once, so that no SIGPIPE can come of it
// and no signal mask needs changing: for a file that a parent reads back from its start.
bool write_all_at(int fd, std::string_view bytes, off_t offset);

// Whether `fd` is open on /dev/null.
bool is_null_device(int fd);

// Buffers what is written and hands it to `fd` (not owned) when the buffer passes 8 KiB,
// on flush() and when it goes. Failed writes are dropped: standard output has nowhere to
// report them to, and they must not end the run. On /dev/null nothing is kept or written:
// a run with its output thrown away makes no write for each line it shows.
class FdLineOutput : public LineOutput {
 public:
  explicit FdLineOutput(int fd = STDOUT_FILENO);
  ~FdLineOutput() override;
  FdLineOutput(const FdLineOutput&) = delete;
  FdLineOutput& operator=(const FdLineOutput&) = delete;

  void write(std::string_view bytes) override;
  void flush() override;
  // Whether its descriptor was /dev/null when it was made.
  bool discards() const { return discards_; }

 private:
  static constexpr std::size_t kFlushThreshold = 8 * 1024;

  int fd_;
  bool discards_;
  std::string buffer_;
};

}  // namespace cw
