// In-memory stand-ins for the host, recording what was done to them.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "dos/dos_files.h"
#include "dos/line_format.h"
#include "dos/line_output.h"
#include "terminal/display.h"

namespace cw::test {

// The characters of one row of a frame, every column.
std::string row_text(const Frame& frame, int row);

// A display that records every call and keeps every frame drawn on it. It refuses the sizes
// in `refused` and reports the cursor where the last frame put it, or at `reported_cursor`
// when that is set (as a child command that moved the cursor would leave it).
class FakeDisplay : public Display {
 public:
  DisplaySize start_size() const override { return start; }
  bool can_show(DisplaySize size) const override {
    return std::find(refused.begin(), refused.end(), size) == refused.end();
  }
  void set_mode(DisplaySize size) override { modes.push_back(size); }
  void draw(const Frame& frame) override {
    last = frame;
    frames.push_back(frame);
    ++draws;
  }
  CursorPosition cursor() const override {
    if (reported_cursor) return *reported_cursor;
    return {last.cursor_row, last.cursor_column > 40 ? 40 : last.cursor_column};
  }
  void beep() override { ++beeps; }
  void restore() override { ++restores; }

  // What `row` showed, frame by frame, each text once for as long as it stood: a row that
  // another text replaced and that came back again appears twice.
  std::vector<std::string> row_history(int row) const;

  DisplaySize start{80, 25};
  std::vector<DisplaySize> refused;
  std::optional<CursorPosition> reported_cursor;
  std::vector<DisplaySize> modes;
  Frame last;
  std::vector<Frame> frames;  // every frame drawn, in order
  int draws = 0;
  int beeps = 0;
  int restores = 0;
};

class FakeKeyboard : public Keyboard {
 public:
  void wait_for_key() override { ++waits; }
  int waits = 0;
};

class StringOutput : public LineOutput {
 public:
  void write(std::string_view bytes) override { text += bytes; }
  void flush() override { ++flushes; }
  std::string text;
  int flushes = 0;
};

// DOS file services over an in-memory map of files, keyed by the name as the caller gave
// it upper-cased. Every call is logged; failures can be injected per operation and name.
class FakeDosFiles : public DosFiles {
 public:
  void open(std::string_view name, int number, OpenMode mode) override;
  std::string read_line(int number) override;
  void write_line(int number, std::string_view text) override;
  bool at_end(int number) override;
  bool last_line_whole(int number) override;
  void close(int number) override;
  void delete_files(std::string_view name) override;
  void remove_directory(std::string_view path) override;
  bool any_open() const override;
  void close_all() override;

  // The next call of `operation` ("open", "read", "write", "eof", "close", "delete",
  // "rmdir") whose log line contains `needle` raises `error` (once).
  void fail(std::string operation, std::string needle, int error);

  std::map<std::string, std::string> files;  // upper-cased name -> bytes
  std::vector<std::string> directories;      // upper-cased names of existing directories
  std::vector<std::string> log;

 private:
  struct Open;
  void maybe_fail(const std::string& operation, const std::string& line);
  Open& opened(int number);

  struct Failure {
    std::string operation, needle;
    int error;
  };
  std::vector<Failure> failures_;
  std::map<int, std::shared_ptr<Open>> open_;
};

}  // namespace cw::test
