// The purge's index lines, read ahead of the steps that take them, so that the plain file
// lines can be deleted side by side (dos/deletions_ahead.h) while the steps go one by one.
//
// Every step sees what it would have seen without it: the same lines in the same order,
// each with whether its writer finished it, and delete-files' own outcome for each line.
// A read that fails while looking ahead is left for the step that reads that line: the
// reading ahead stops there, and the step's own read raises what the host says then.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "dos/deletions_ahead.h"
#include "dos/dos_files.h"

namespace cw {

class IndexLookAhead {
 public:
  // The lines of the file open as `number` in `files`; `ahead`, when set, deletes the plain
  // file lines in `temp_directory` ahead of their steps. Without it every call is the file
  // services' own.
  IndexLookAhead(DosFiles& files, int number, DeletionsAhead* ahead, std::string temp_directory);
  ~IndexLookAhead();
  IndexLookAhead(const IndexLookAhead&) = delete;
  IndexLookAhead& operator=(const IndexLookAhead&) = delete;

  // The end-of-file test: true once no line is left, read ahead or not. Reads ahead.
  bool at_end();
  // The next line, and whether its writer finished it.
  std::string read_line();
  bool last_line_whole() const { return whole_; }
  // Delete-files on temp directory + the line read last, as the file services do it.
  void delete_files(const std::string& path);
  // Begins nothing more; the lines under way finish and are told (see DeletionsAhead::stop).
  void stop();

  // Lines read ahead at most: bounds the memory with the lines' own length.
  static constexpr std::size_t kMostLines = 512;

 private:
  struct Line {
    std::string text;
    bool whole = false;
    bool begun = false;        // handed to the deletions ahead
    bool taken_alone = false;  // a pattern or a subdirectory: nothing after it is begun
  };
  // Reads lines ahead up to the bound, up to a pattern or subdirectory line (taken at its
  // own step, in order), or up to the first read that fails; only with deletions ahead.
  void read_ahead();
  bool goes_ahead(const Line& line) const;

  DosFiles& files_;
  const int number_;
  DeletionsAhead* ahead_;
  const std::string temp_directory_;
  std::deque<Line> lines_;
  std::uint64_t next_number_ = 0;  // of the first line in lines_
  bool reading_stopped_ = false;   // a read ahead failed, or the pass stopped
  // The line that read_line() gave last.
  std::uint64_t current_ = 0;
  bool current_begun_ = false;
  bool whole_ = false;
};

}  // namespace cw
