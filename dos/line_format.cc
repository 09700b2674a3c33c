#include "dos/line_format.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "dos/dos_error.h"

namespace cw {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfData = '\x1a';

// A byte that is kept in the line as it is, whatever comes before or after it.
bool is_plain_byte(int byte) {
  return byte != kCarriageReturn && byte != kLineFeed && byte != '\0' && byte != kEndOfData;
}

}  // namespace

std::size_t first_line_length(ByteSource& source) {
  std::array<char, kLineBufferSize> buffer;
  std::size_t length = 0;
  for (;;) {
    const std::size_t got = source.read(buffer.data(), buffer.size());
    if (got == 0) return length;
    for (std::size_t i = 0; i < got; ++i) {
      if (buffer[i] == '\r' || buffer[i] == '\n') return length + i;
    }
    length += got;
  }
}

std::uint64_t count_whole_lines(ByteSource& source) {
  std::array<char, 64 * 1024> buffer;
  std::uint64_t lines = 0;
  char last = 0;
  for (;;) {
    const std::size_t got = source.read(buffer.data(), buffer.size());
    if (got == 0) return lines;
    for (std::size_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n' && last == '\r') ++lines;
      last = buffer[i];
    }
  }
}

LineReader::LineReader(ByteSource& source, std::size_t capacity)
    : source_(source), buffer_(capacity) {}

bool LineReader::at_end() { return peek() == kNoByte; }

std::string LineReader::read_line() {
  if (peek() == kNoByte) raise(err::kInputPastEnd);
  last_ended_by_cr_ = false;
  last_cr_had_line_feed_ = false;
  std::string line;
  bool too_long = false;
  bool after_kept_line_feed = false;
  for (int byte = peek(); byte != kNoByte; byte = peek()) {
    if (is_plain_byte(byte)) {
      keep_plain_run(line, too_long);
      after_kept_line_feed = false;
      continue;
    }
    skip();
    if (byte == kCarriageReturn && !after_kept_line_feed) {
      line_feed_may_follow_ = true;
      last_ended_by_cr_ = true;
      break;
    }
    after_kept_line_feed = byte == kLineFeed;
    // An overlong line is read to its end but not kept, so memory stays bounded.
    if (line.size() < kMaxLineLength)
      line.push_back(static_cast<char>(byte));
    else
      too_long = true;
  }
  if (too_long) raise(err::kIllegalFunctionCall);
  return line;
}

bool LineReader::last_line_whole() {
  if (!last_ended_by_cr_) return false;
  const bool more = peek() != kNoByte;  // consumes the LF that may follow the CR
  return last_cr_had_line_feed_ || more;
}

void LineReader::keep_plain_run(std::string& line, bool& too_long) {
  const char* begin = buffer_.data() + position_;
  const char* end = buffer_.data() + filled_;
  const char* stop = begin;
  while (stop != end && is_plain_byte(static_cast<unsigned char>(*stop))) ++stop;
  const std::size_t run = static_cast<std::size_t>(stop - begin);
  const std::size_t room = kMaxLineLength - std::min(line.size(), kMaxLineLength);
  line.append(begin, std::min(run, room));
  if (run > room) too_long = true;
  position_ += run;
}

int LineReader::peek() {
  for (;;) {
    if (position_ == filled_ && !refill()) return kNoByte;
    const char byte = buffer_[position_];
    if (byte == '\0') {
      skip();
      continue;
    }
    // The 1Ah is never consumed, so every later look stops at it and nothing after it
    // is ever read.
    if (byte == kEndOfData) return kNoByte;
    if (std::exchange(line_feed_may_follow_, false) && byte == kLineFeed) {
      last_cr_had_line_feed_ = true;
      skip();
      continue;
    }
    return static_cast<unsigned char>(byte);
  }
}

bool LineReader::refill() {
  if (data_ended_) return false;
  // Emptied first, so a read that raises leaves no stale bytes behind.
  position_ = 0;
  filled_ = 0;
  filled_ = source_.read(buffer_.data(), buffer_.size());
  if (filled_ == 0) data_ended_ = true;
  return filled_ != 0;
}

LineWriter::LineWriter(ByteSink& sink, std::size_t capacity) : sink_(sink), buffer_(capacity) {}

void LineWriter::write_line(std::string_view text) {
  if (failed_) raise(err::kDiskFull);
  const std::size_t size = text.size() + 2;
  if (used_ + size > buffer_.size()) flush();
  if (size > buffer_.size()) {
    std::string whole(text);
    whole += "\r\n";
    hand_on(whole.data(), whole.size());
    return;
  }
  std::memcpy(buffer_.data() + used_, text.data(), text.size());
  std::memcpy(buffer_.data() + used_ + text.size(), "\r\n", 2);
  used_ += size;
}

void LineWriter::flush() {
  if (used_ == 0) return;
  const std::size_t size = used_;
  used_ = 0;  // dropped before the write, so a failure does not leave them for a retry
  hand_on(buffer_.data(), size);
}

void LineWriter::hand_on(const char* bytes, std::size_t size) {
  try {
    sink_.write(bytes, size);
  } catch (...) {
    failed_ = true;
    throw;
  }
}

}  // namespace cw
