#include "shell/output_buffer.h"

#include <errno.h>
#include <unistd.h>

namespace cw {

OutputBuffer::OutputBuffer(int fd) : fd_(fd) { buffer_.reserve(kCapacity); }

OutputBuffer::~OutputBuffer() { flush(); }

void OutputBuffer::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kCapacity) flush();
  if (bytes.size() > kCapacity) {
    buffer_.assign(bytes);
    flush();
    return;
  }
  buffer_.append(bytes);
}

void OutputBuffer::line(std::string_view text) {
  write(text);
  write("\r\n");
}

void OutputBuffer::flush() {
  std::string_view rest = buffer_;
  while (!failed_ && !rest.empty()) {
    const ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failed_ = true;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  buffer_.clear();
}

}  // namespace cw
