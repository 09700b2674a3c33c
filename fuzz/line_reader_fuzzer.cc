// The line reader over arbitrary bytes, handed over in chunks of arbitrary sizes: every
// line it returns obeys the line format, and lines written by the writer read back whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "dos/line_format.h"
#include "fuzz_check.h"

namespace {

// Bytes from memory, at most `chunk` at a time, as a short read from a pipe would come.
class MemorySource : public cw::ByteSource {
 public:
  MemorySource(std::string_view bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  std::size_t read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, chunk_, bytes_.size()});
    bytes_.copy(buffer, n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t chunk_;
};

class MemorySink : public cw::ByteSink {
 public:
  void write(const char* bytes, std::size_t size) override { data.append(bytes, size); }
  std::string data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 700;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  MemorySource source(bytes, chunk);
  cw::LineReader reader(source);
  std::vector<std::string> lines;
  std::size_t guard = 0;
  while (!reader.at_end()) {
    FUZZ_CHECK(++guard <= bytes.size() + 1);  // every line consumes at least one byte
    try {
      std::string line = reader.read_line();
      FUZZ_CHECK(line.size() <= cw::kMaxLineLength);
      FUZZ_CHECK(line.find('\0') == std::string::npos);
      FUZZ_CHECK(line.find('\x1a') == std::string::npos);
      lines.push_back(std::move(line));
    } catch (const cw::DosError& error) {
      FUZZ_CHECK(error.number() == cw::err::kIllegalFunctionCall);  // a line too long
    }
  }
  try {
    reader.read_line();
    FUZZ_CHECK(false);
  } catch (const cw::DosError& error) {
    FUZZ_CHECK(error.number() == cw::err::kInputPastEnd);
  }

  // Lines without CR or LF come back as written (a LF stays in a line, and a CR right after
  // it does too, so a line ending in LF would take the CR of its own line end).
  MemorySink sink;
  cw::LineWriter writer(sink);
  std::vector<std::string> written;
  for (const std::string& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) continue;
    written.push_back(line);
    writer.write_line(line);
  }
  writer.flush();
  MemorySource again(sink.data, chunk);
  cw::LineReader rereader(again);
  for (const std::string& line : written) {
    FUZZ_CHECK(!rereader.at_end());
    FUZZ_CHECK(rereader.read_line() == line);
  }
  FUZZ_CHECK(rereader.at_end());
  return 0;
}
