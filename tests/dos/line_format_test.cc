#include <gtest/gtest.h>

#include "test_support.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "dos/line_format.h"

namespace cw {
namespace {

using test::error_of;

using namespace std::string_literals;

// Hands out a fixed text in chunks of at most `chunk` bytes. After `fail_after` bytes
// were handed out, a further read raises 57, so a test can tell whether the reader asked
// for more than it should.
class TextSource : public ByteSource {
 public:
  explicit TextSource(std::string text, std::size_t chunk = kLineBufferSize,
                      std::size_t fail_after = std::string::npos)
      : text_(std::move(text)), chunk_(chunk), fail_after_(fail_after) {}

  std::size_t read(char* buffer, std::size_t capacity) override {
    if (offset_ >= fail_after_) raise(err::kDeviceIoError);
    const std::size_t count = std::min({capacity, chunk_, text_.size() - offset_});
    text_.copy(buffer, count, offset_);
    offset_ += count;
    return count;
  }

 private:
  std::string text_;
  std::size_t chunk_;
  std::size_t fail_after_;
  std::size_t offset_ = 0;
};

// Records every write; raises 61 on the write numbered `fail_on` (counting from 0).
class RecordingSink : public ByteSink {
 public:
  explicit RecordingSink(int fail_on = -1) : fail_on_(fail_on) {}

  void write(const char* bytes, std::size_t size) override {
    if (static_cast<int>(writes.size()) == fail_on_) {
      writes.emplace_back();  // counts the failed call
      raise(err::kDiskFull);
    }
    writes.emplace_back(bytes, size);
  }

  std::string all() const {
    std::string joined;
    for (const std::string& w : writes) joined += w;
    return joined;
  }

  std::vector<std::string> writes;

 private:
  int fail_on_;
};

// Reads lines until the end test says no byte is left; asking twice each time also checks
// that the end test consumes nothing.
std::vector<std::string> read_all(LineReader& reader) {
  std::vector<std::string> lines;
  while (!reader.at_end() && !reader.at_end()) lines.push_back(reader.read_line());
  return lines;
}

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

const ReadCase kReadCases[] = {
    {"empty file", "", {}},
    {"CR ends a line, end of file ends the last", "A\rB", {"A", "B"}},
    {"LF not after CR stays in the line", "A\nB\r\n", {"A\nB"}},
    {"CR right after a kept LF stays", "A\n\rB\r", {"A\n\rB"}},
    {"only the CR after a kept LF stays", "A\n\r\rB", {"A\n\r", "B"}},
    {"LF after a kept CR stays", "A\n\r\nB\r", {"A\n\r\nB"}},
    {"CR LF pairs", "A\r\nB\r\n", {"A", "B"}},
    {"one LF consumed per CR", "A\r\n\nB\r", {"A", "\nB"}},
    {"empty lines", "\r\n\r\r\n", {"", "", ""}},
    {"lone LF", "\n", {"\n"}},
    {"untrimmed", "  A \t\r\n", {"  A \t"}},
    {"high bytes kept", "\xff\xe9\x80\r", {"\xff\xe9\x80"}},
    {"NUL bytes dropped", "A\0B\0\r\nC"s, {"AB", "C"}},
    {"NUL between CR and LF", "A\r\0\nB"s, {"A", "B"}},
    {"NUL between kept LF and CR", "A\n\0\rB\r"s, {"A\n\rB"}},
    {"only NULs is no data", "\0\0\0"s, {}},
    {"trailing NUL after last line", "A\r\n\0"s, {"A"}},
    {"1Ah ends the data mid-line", "A\032B\r", {"A"}},
    {"1Ah after CR before LF", "A\r\032\n", {"A"}},
    {"1Ah at the start", "\032A\r\n", {}},
};

class LineReaderCases : public ::testing::TestWithParam<std::size_t> {};

// Every case with sources that hand out 1, 2, 3 or a full buffer of bytes per read, so
// CR LF pairs, kept LF CR pairs and 1Ah fall on refill boundaries.
TEST_P(LineReaderCases, ReadsTheLinesThenRaisesInputPastEnd) {
  for (const ReadCase& c : kReadCases) {
    TextSource source(c.bytes, GetParam());
    LineReader reader(source);
    EXPECT_EQ(read_all(reader), c.lines) << c.name;
    EXPECT_EQ(error_of([&] { reader.read_line(); }), err::kInputPastEnd) << c.name;
    EXPECT_TRUE(reader.at_end()) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, LineReaderCases, ::testing::Values(1, 2, 3, kLineBufferSize));

TEST(LineReader, EmptyFileIsAtEndAtOnceAndRaises62) {
  TextSource source("");
  LineReader reader(source);
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(error_of([&] { reader.read_line(); }), err::kInputPastEnd);
}

// The same with the buffer of the file services: two lines of the longest length fill it
// but for two bytes, a third line's CR is its last byte, and its LF comes with the refill.
TEST(LineReader, LineEndSplitAcrossTheFileServicesBuffer) {
  const std::string longest(kMaxLineLength - 2, 'x');
  const std::string text = longest + "\r\n" + longest + "\r\ny\r\nB";
  ASSERT_EQ(text.find("y\r") + 1, kFileBufferSize - 1);
  TextSource source(text, kFileBufferSize);
  LineReader reader(source, kFileBufferSize);
  EXPECT_EQ(read_all(reader), (std::vector<std::string>{longest, longest, "y", "B"}));
}

// The CR is the buffer's last byte and the LF the first of the next refill.
TEST(LineReader, LineEndSplitAcrossTheBuffer) {
  const std::string first(kLineBufferSize - 1, 'x');
  TextSource source(first + "\r\nB");
  LineReader reader(source);
  EXPECT_EQ(reader.read_line(), first);
  EXPECT_EQ(reader.read_line(), "B");
  EXPECT_TRUE(reader.at_end());
}

TEST(LineReader, NothingAfter1AhIsEverRead) {
  // The first read hands out bytes past the 1Ah; a second read would fail.
  TextSource source("A\r\n\032B\r\nC", 7, 7);
  LineReader reader(source);
  EXPECT_EQ(reader.read_line(), "A");
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(error_of([&] { reader.read_line(); }), err::kInputPastEnd);
}

// A line ended by CR is returned without looking for its LF, so the next read's failure
// belongs to the next call.
TEST(LineReader, SourceFailurePropagatesFromTheCallThatNeedsTheBytes) {
  TextSource source("A\rB", 2, 2);
  LineReader reader(source);
  EXPECT_EQ(reader.read_line(), "A");
  EXPECT_EQ(error_of([&] { reader.read_line(); }), err::kDeviceIoError);
}

TEST(LineReader, LongestLineIsReadWhole) {
  const std::string longest(kMaxLineLength, 'L');
  TextSource source(longest + "\r\n" + longest);
  LineReader reader(source);
  EXPECT_EQ(reader.read_line(), longest);
  EXPECT_EQ(reader.read_line(), longest);
  EXPECT_TRUE(reader.at_end());
}

// An overlong line raises 5 and is consumed with its line end, so reading goes on with
// the next line. A kept LF counts as a byte of the line, dropped NUL bytes do not.
TEST(LineReader, OverlongLineRaises5AndIsSkipped) {
  const std::string with_kept_line_feed = std::string(kMaxLineLength, 'x') + "\nA";
  const std::string with_nuls = std::string(kMaxLineLength, 'y') + "\0\0"s;
  const std::string at_end_of_file(kMaxLineLength + 1, 'z');
  TextSource source(with_kept_line_feed + "\r\nNEXT\r\n" + with_nuls + "\r\n" + at_end_of_file);
  LineReader reader(source);
  EXPECT_EQ(error_of([&] { reader.read_line(); }), err::kIllegalFunctionCall);
  EXPECT_EQ(reader.read_line(), "NEXT");
  EXPECT_EQ(reader.read_line().size(), kMaxLineLength);
  EXPECT_EQ(error_of([&] { reader.read_line(); }), err::kIllegalFunctionCall);
  EXPECT_TRUE(reader.at_end());
}

// A line is whole when its writer finished it: CR LF, or a CR that more data follows. The
// last line of data that a write left cut off is not, however it was cut (small source
// chunks put every line end at a buffer edge).
TEST(LineReader, TellsWhetherTheLineReadLastWasFinished) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::vector<std::pair<std::string, bool>> lines;
  } cases[] = {
      {"A\r\nB\r\n", {{"A", true}, {"B", true}}},
      {"F0001.TXT\r\nF000", {{"F0001.TXT", true}, {"F000", false}}},
      {"A\r\nB\r", {{"A", true}, {"B", false}}},
      {"A\rB", {{"A", true}, {"B", false}}},
      {"A\r\n\x1a"
       "B\r\n",
       {{"A", true}}},
      {"A\x1a", {{"A", false}}},
      {"A\n", {{"A\n", false}}},
      {"A\r\0\nB\r\n"s, {{"A", true}, {"B", true}}},
      {"\r\n\r\n", {{"", true}, {"", true}}},
  };
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, kLineBufferSize}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.bytes) + " in chunks of " + std::to_string(chunk));
      TextSource source(c.bytes, chunk);
      LineReader reader(source);
      for (const auto& [line, whole] : c.lines) {
        ASSERT_FALSE(reader.at_end());
        EXPECT_EQ(reader.read_line(), line);
        EXPECT_EQ(reader.last_line_whole(), whole) << line;
      }
      EXPECT_TRUE(reader.at_end());
    }
  }
}

TEST(LineWriter, LinesReachTheSinkAtFlushWithCrLf) {
  RecordingSink sink;
  LineWriter writer(sink);
  writer.write_line("A");
  writer.write_line("");
  writer.write_line("  B\n ");
  EXPECT_TRUE(sink.writes.empty());
  writer.flush();
  EXPECT_EQ(sink.writes, std::vector<std::string>{"A\r\n\r\n  B\n \r\n"});
  writer.flush();
  EXPECT_EQ(sink.writes.size(), 1u) << "an empty buffer is not handed on";
}

// Lines shorter than, equal to and longer than the buffer arrive intact, and the buffer
// is handed on in whole lines only: every hand-over ends a line, and holds one line alone
// when that line does not fit into the buffer.
TEST(LineWriter, BufferIsHandedOnInWholeLines) {
  for (std::size_t length : {std::size_t{13}, std::size_t{100}, kLineBufferSize - 2,
                             kLineBufferSize, 3 * kLineBufferSize + 7, kMaxLineLength}) {
    RecordingSink sink;
    LineWriter writer(sink);
    const std::string text(length, 'z');
    const int count = 100;
    for (int i = 0; i < count; ++i) writer.write_line(text);
    writer.flush();
    std::string expected;
    for (int i = 0; i < count; ++i) expected += text + "\r\n";
    EXPECT_EQ(sink.all(), expected) << length;
    const std::size_t per_write = length + 2 > kLineBufferSize ? 1 : kLineBufferSize / (length + 2);
    EXPECT_EQ(sink.writes.size(), (count + per_write - 1) / per_write) << length;
    for (const std::string& w : sink.writes) {
      ASSERT_GE(w.size(), 2u);
      EXPECT_EQ(w.substr(w.size() - 2), "\r\n") << length;
      EXPECT_EQ(w.size() % (length + 2), 0u) << length;
      EXPECT_TRUE(w.size() <= kLineBufferSize || w.size() == length + 2) << length;
    }
  }
}

// After the sink's first failure nothing more is written: a line after a lost one could
// join a torn line into a new one.
TEST(LineWriter, StopsAtItsFirstFailedWrite) {
  RecordingSink sink(1);
  LineWriter writer(sink);
  const std::string line(100, 'a');  // five lines fill the buffer
  for (int i = 0; i < 5; ++i) writer.write_line(line);
  writer.write_line("B");                                        // hands on the first five
  EXPECT_EQ(error_of([&] { writer.flush(); }), err::kDiskFull);  // the second write fails
  EXPECT_EQ(error_of([&] { writer.write_line("C"); }), err::kDiskFull);
  writer.flush();
  EXPECT_EQ(sink.writes.size(), 2u) << "nothing after the failure";
  std::string five;
  for (int i = 0; i < 5; ++i) five += line + "\r\n";
  EXPECT_EQ(sink.all(), five);
}

TEST(LineWriter, DiskFullWhileTheBufferFillsRaisesFromWriteLine) {
  RecordingSink sink(0);
  LineWriter writer(sink);
  EXPECT_EQ(error_of([&] { writer.write_line(std::string(kLineBufferSize, 'q')); }),
            err::kDiskFull);
}

TEST(LineFormat, WrittenLinesReadBack) {
  const std::vector<std::string> lines = {"C:\\WINDOWS\\TEMP", "", "A\nB", "tab\there ",
                                          std::string(kLineBufferSize + 1, 'w')};
  RecordingSink sink;
  LineWriter writer(sink);
  for (const std::string& line : lines) writer.write_line(line);
  writer.flush();
  TextSource source(sink.all());
  LineReader reader(source);
  EXPECT_EQ(read_all(reader), lines);
}

}  // namespace
}  // namespace cw
