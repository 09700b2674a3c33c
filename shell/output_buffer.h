// The interpreter's output: bytes gathered in a large buffer and written to one descriptor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/fd_stream.h"

namespace cw {

class OutputBuffer {
 public:
  // Large enough that a listing of a million entries costs few system calls.
  static constexpr std::size_t kCapacity = 64 * 1024;

  // A negative `fd` is the null device: everything is dropped, nothing is written.
  explicit OutputBuffer(int fd);
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void write(std::string_view bytes);
  // `text` followed by CR LF.
  void line(std::string_view text);
  // Writes what is buffered. After a failed write (a full disk, a closed pipe) everything
  // further is dropped: nobody reads the interpreter's status, and it must still end.
  void flush();

 private:
  // Writes the first `size` buffered bytes and keeps the rest.
  void write_out(std::size_t size);

  FdSink sink_;
  bool failed_ = false;
  std::string buffer_;
};

}  // namespace cw
