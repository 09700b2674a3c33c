// The line reader and the listing cutter over an in-memory listing.
#include <benchmark/benchmark.h>

#include <string>

#include "dos/line_format.h"
#include "phases/listing_cutter.h"

namespace {

// A listing of `count` entry lines, as the interpreter writes them.
std::string listing(int count) {
  // The CR LF pairs matter to the reader benchmark: its input carries the line ends of a DOS text,
  // not bare LF.
  std::string text = " Volume in drive C has no label\r\n Directory of C:\\TEMP\r\n\r\n";
  for (int i = 0; i < count; ++i) {
    // Odd entries have no long name after the time. Adding 1000000 keeps the number at seven
    // digits, so i = 1 gives "F1000001", a full eight-column name, and the lines stay equally long
    // for every i below 9000000.
    if (i % 2) {
      text += 'F';
      text += std::to_string(1000000 + i);
      text += " TXT             42 12-30-26  4:15a\r\n";
    } else {
      text += "~K3J9_2Q DOC             42 12-30-26  4:15a a long scratch name.docx\r\n";
    }
  }
  text += "        ";
  text += std::to_string(count);
  text += " file(s)\r\n";
  return text;
}

// Serves a string in pieces of at most `capacity` bytes, then 0 at the end. It keeps a reference,
// so the string must outlive it. at_ grows only by what was copied, so it never passes the size,
// where copy() would throw.
class StringSource : public cw::ByteSource {
 public:
  explicit StringSource(const std::string& bytes) : bytes_(bytes) {}
  std::size_t read(char* buffer, std::size_t capacity) override {
    std::size_t n = bytes_.copy(buffer, capacity, at_);
    at_ += n;
    return n;
  }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

void BM_ReadLines(benchmark::State& state) {
  const std::string text = listing(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Source and reader are made anew in each iteration because the position only moves forward;
    // the text itself is built once, outside the timing.
    StringSource source(text);
    cw::LineReader reader(source);
    std::size_t bytes = 0;
    while (!reader.at_end()) bytes += reader.read_line().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadLines)->Arg(10000);

void BM_CutListingLines(benchmark::State& state) {
  const std::string line = "~K3J9_2Q DOC             42 12-30-26  4:15a a long scratch name.docx";
  for (auto _ : state) {
    benchmark::DoNotOptimize(cw::is_skipped_listing_line(line));
    benchmark::DoNotOptimize(cw::listing_name(line));
    benchmark::DoNotOptimize(cw::listing_extension(line));
    benchmark::DoNotOptimize(cw::listing_type(line));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CutListingLines);

}  // namespace
