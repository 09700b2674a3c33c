/*
 * Gives tests a screen whose past frames can be read as text, and DOS files kept in memory that
 * fail on request. Each open() puts an Open in `open_` under its file number, with a reader over a
 * copy of the file's bytes, a writer into `files`, or neither. Most operations first pass through
 * maybe_fail(), which logs them and may raise a failure set up with fail(), and only then look at
 * the file's state.
 */
#include "fakes.h"

#include <algorithm>

#include "dos/dos_name.h"

namespace cw::test {

std::string row_text(const Frame& frame, int row) {
  std::string text;
  for (int column = 1; column <= frame.size.columns; ++column)
    text += static_cast<char>(frame.at(row, column).ch);
  return text;
}

// Keeps one text for each run of equal ones: frames showing A, A, B, A give A, B, A.
std::vector<std::string> FakeDisplay::row_history(int row) const {
  std::vector<std::string> texts;
  for (const Frame& frame : frames) {
    // Frames may differ in size; one too short to have this row is passed over.
    if (row > frame.size.rows) continue;
    std::string text = row_text(frame, row);
    if (texts.empty() || texts.back() != text) texts.push_back(std::move(text));
  }
  return texts;
}

// The reader and writer work on the source and sink beside them, so these are declared first and
// destroyed last.
struct FakeDosFiles::Open {
  std::string name;
  OpenMode mode;
  struct Source : ByteSource {
    std::string bytes;
    std::size_t at = 0;
    // Never moves `at` past the end: five bytes read with room for three give 3, 2, then 0.
    std::size_t read(char* buffer, std::size_t capacity) override {
      std::size_t n = std::min(capacity, bytes.size() - at);
      bytes.copy(buffer, n, at);
      at += n;
      return n;
    }
  } source;
  struct Sink : ByteSink {
    std::string* target = nullptr;
    void write(const char* bytes, std::size_t size) override { target->append(bytes, size); }
  } sink;
  std::unique_ptr<LineReader> reader;
  std::unique_ptr<LineWriter> writer;
};

namespace {
const char* mode_name(OpenMode mode) {
  switch (mode) {
    case OpenMode::kCreateOrKeep:
      return "keep";
    case OpenMode::kReadLines:
      return "read";
    case OpenMode::kWriteLines:
      return "write";
  }
  return "?";
}
}  // namespace

// The needle is sought in the log line, where open and delete show names in upper case.
void FakeDosFiles::fail(std::string operation, std::string needle, int error) {
  failures_.push_back({std::move(operation), std::move(needle), error});
}

void FakeDosFiles::maybe_fail(const std::string& operation, const std::string& line) {
  // Logged before any failure, so the log also shows operations that failed.
  log.push_back(line);
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->operation == operation && line.find(it->needle) != std::string::npos) {
      // Copied out first, as erase() destroys the entry. Each failure is spent once; raise() must
      // not return, because the iterator is no longer valid.
      int error = it->error;
      failures_.erase(it);
      raise(error);
    }
  }
}

FakeDosFiles::Open& FakeDosFiles::opened(int number) {
  auto it = open_.find(number);
  if (it == open_.end()) raise(err::kBadFileNumber);
  return *it->second;
}

void FakeDosFiles::open(std::string_view name, int number, OpenMode mode) {
  const std::string key = to_upper_ascii(name);
  maybe_fail("open", "open " + key + " #" + std::to_string(number) + " " + mode_name(mode));
  if (open_.count(number)) raise(err::kFileAlreadyOpen);
  auto file = std::make_shared<Open>();
  file->name = key;
  file->mode = mode;
  auto existing = files.find(key);
  if (mode == OpenMode::kReadLines) {
    if (existing == files.end()) raise(err::kFileNotFound);
    file->source.bytes = existing->second;
    file->reader = std::make_unique<LineReader>(file->source);
  } else if (mode == OpenMode::kWriteLines) {
    // Creates the file or empties it at once, before any line is written.
    files[key].clear();
    file->sink.target = &files[key];
    file->writer = std::make_unique<LineWriter>(file->sink);
  } else if (existing == files.end()) {
    // An existing file keeps its bytes. This mode sets up neither reader nor writer, so reading or
    // writing under the number raises kBadFileNumber.
    files[key];
  }
  open_[number] = file;
}

std::string FakeDosFiles::read_line(int number) {
  maybe_fail("read", "read #" + std::to_string(number));
  Open& file = opened(number);
  if (!file.reader) raise(err::kBadFileNumber);
  return file.reader->read_line();
}

void FakeDosFiles::write_line(int number, std::string_view text) {
  maybe_fail("write", "write #" + std::to_string(number) + " " + std::string(text));
  Open& file = opened(number);
  if (!file.writer) raise(err::kBadFileNumber);
  file.writer->write_line(text);
}

bool FakeDosFiles::at_end(int number) {
  maybe_fail("eof", "eof #" + std::to_string(number));
  Open& file = opened(number);
  if (!file.reader) raise(err::kBadFileNumber);
  return file.reader->at_end();
}

// Neither logged nor open to a failure set up with fail().
bool FakeDosFiles::last_line_whole(int number) {
  Open& file = opened(number);
  if (!file.reader) raise(err::kBadFileNumber);
  return file.reader->last_line_whole();
}

void FakeDosFiles::close(int number) {
  auto it = open_.find(number);
  if (it == open_.end()) return;
  std::shared_ptr<Open> file = it->second;
  // The number is freed before anything can raise, so a failed close still closes and close_all()
  // cannot loop forever. The local pointer keeps the file alive for the flush.
  open_.erase(it);
  maybe_fail("close", "close #" + std::to_string(number));
  if (file->writer) file->writer->flush();
}

void FakeDosFiles::delete_files(std::string_view name) {
  const std::string key = to_upper_ascii(name);
  maybe_fail("delete", "delete " + key);
  // Also protects an open writer, whose sink points at the entry that would be erased.
  for (const auto& [number, file] : open_)
    if (file->name == key) raise(err::kFileAlreadyOpen);
  if (files.erase(key) == 0) raise(err::kFileNotFound);
}

void FakeDosFiles::remove_directory(std::string_view path) {
  const std::string key = to_upper_ascii(path);
  maybe_fail("rmdir", "rmdir " + std::string(path));
  // Entries of `directories` must be in upper case to be found.
  auto it = std::find(directories.begin(), directories.end(), key);
  if (it == directories.end()) raise(err::kPathNotFound);
  directories.erase(it);
}

bool FakeDosFiles::any_open() const { return !open_.empty(); }

// One failure does not stop the rest from being closed; the first is thrown at the end and later
// ones are dropped.
void FakeDosFiles::close_all() {
  std::optional<DosError> first;
  while (!open_.empty()) {
    try {
      close(open_.begin()->first);
    } catch (const DosError& failure) {
      if (!first) first = failure;
    }
  }
  if (first) throw *first;
}

}  // namespace cw::test
