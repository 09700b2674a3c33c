#include "shell/output_buffer.h"

#include "dos/dos_error.h"

namespace cw {

OutputBuffer::OutputBuffer(int fd) : sink_(fd), failed_(fd < 0) {
  if (!failed_) buffer_.reserve(kCapacity);
}

OutputBuffer::~OutputBuffer() { flush(); }

void OutputBuffer::write(std::string_view bytes) {
  if (failed_) return;
  buffer_.append(bytes);
  // Written out in whole lines only, so that a listing cut short by a full disk or an
  // interruption ends with a whole line.
  if (buffer_.size() < kCapacity) return;
  const std::size_t line_end = buffer_.rfind('\n');
  if (line_end != std::string::npos) write_out(line_end + 1);
}

void OutputBuffer::line(std::string_view text) {
  write(text);
  write("\r\n");
}

void OutputBuffer::flush() { write_out(buffer_.size()); }

void OutputBuffer::write_out(std::size_t size) {
  if (!failed_ && size > 0) {
    try {
      sink_.write(buffer_.data(), size);
    } catch (const DosError&) {
      failed_ = true;
    }
  }
  if (failed_)
    buffer_.clear();
  else
    buffer_.erase(0, size);
}

}  // namespace cw
