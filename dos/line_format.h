// Line files: byte streams and the reader and writer of their line format.
//
// A written line is the text's bytes, then CR LF. When reading, a line ends at CR and a
// LF right after that CR is consumed with it; any other LF stays in the line, and so does
// a CR right after such a LF. NUL bytes are dropped, byte 1Ah ends the data, and the end
// of the file ends a last line without CR.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cw {

// Where a line file's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes; 0 means end of file. Failures raise DosError.
  virtual std::size_t read(char* buffer, std::size_t capacity) = 0;
};

// Where a line file's bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all `size` bytes or raises DosError (61 when not all could be written). The
  // line writer hands over whole lines only, so a sink that fails can take back what it
  // wrote of the failing call and leave only whole lines behind.
  virtual void write(const char* bytes, std::size_t size) = 0;
};

// The buffer of a reader or writer unless its owner picks another size.
inline constexpr std::size_t kLineBufferSize = 512;
// The buffer behind the DOS file services' line files: an index or a listing of a million
// entries moves in a few hundred system calls instead of tens of thousands.
inline constexpr std::size_t kFileBufferSize = 64 * 1024;
inline constexpr std::size_t kMaxLineLength = 32767;

// The bytes of the first line of `source` up to its CR or LF (or to the end of the data),
// counted without keeping them: how long a line is that the reader refuses as too long.
std::size_t first_line_length(ByteSource& source);

// The lines of `source` that end in CR LF, counted without keeping them: the entries that an
// index written by a run holds.
std::uint64_t count_whole_lines(ByteSource& source);

// Reads lines from a source through a buffer of `capacity` bytes.
class LineReader {
 public:
  explicit LineReader(ByteSource& source, std::size_t capacity = kLineBufferSize);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // True when no byte is left: the end of the file, or 1Ah is next. Consumes no data.
  bool at_end();
  // The next line without its line end, untrimmed. Raises 62 when no byte is left, and
  // 5 for a line longer than kMaxLineLength; that line is consumed all the same, so the
  // next call gives the line after it.
  std::string read_line();
  // Whether the line read last was finished by its writer: it ended in CR LF, or in a CR
  // that more data follows. A last line that the end of the data cut off (a write that was
  // interrupted or ran out of space) is not whole. May read ahead to tell.
  bool last_line_whole();

 private:
  static constexpr int kNoByte = -1;

  // The next data byte (0-255) without consuming it, or kNoByte at the end of the data.
  int peek();
  void skip() { ++position_; }
  // Keeps the bytes from the one peek() just gave up to the next CR, LF, NUL or 1Ah in the
  // buffer: one append instead of one per byte.
  void keep_plain_run(std::string& line, bool& too_long);
  // Refills the buffer from the source; false at the end of the file.
  bool refill();

  ByteSource& source_;
  std::vector<char> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  // Set at the end of the file; the source is not read again after it.
  bool data_ended_ = false;
  // Set when a CR ended a line: a LF right after it belongs to that line end. It is
  // looked for only when the next byte is needed, so returning a line never waits for
  // or fails on a read beyond it.
  bool line_feed_may_follow_ = false;
  // How the line read last ended: with a CR, and then whether a LF came right after it.
  bool last_ended_by_cr_ = false;
  bool last_cr_had_line_feed_ = false;
};

// Writes lines to a sink through a buffer of `capacity` bytes. Written lines reach the sink
// at the latest at flush(); the owner calls flush() before dropping the writer.
//
// The buffer is handed on in whole lines only (a line longer than the buffer goes on its
// own), so that a writer stopped between two hand-overs leaves whole lines behind. After
// the sink's first failure the writer stops: every later line raises 61 unwritten, since a
// line written after a lost one could join a torn line into a new, wrong one.
class LineWriter {
 public:
  explicit LineWriter(ByteSink& sink, std::size_t capacity = kLineBufferSize);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Buffers the text's bytes, then CR LF; hands the buffer on first when the line does not
  // fit into what is left of it.
  void write_line(std::string_view text);
  // Hands the buffered lines to the sink. When the sink raises, those bytes are dropped
  // (the sink may have written part of them, and a retry would repeat that part) and the
  // error propagates.
  void flush();

 private:
  void hand_on(const char* bytes, std::size_t size);

  ByteSink& sink_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace cw
