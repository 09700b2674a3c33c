// The purge's index lines, read ahead of the steps that take them, so that the plain file
// lines can be deleted side by side (dos/deletions_ahead.h) while the steps go one by one.
//
// Every step sees what it would have seen without it: the same lines in the same order,
// each with whether its writer finished it, and delete-files' own outcome for each line.
// A read that fails while looking ahead is left for the step that reads that line: the
// reading ahead stops there, and the step's own read raises what the host says then.
//
// The tree commands of the subdirectory lines read ahead are started ahead too
// (phases/commands_ahead.h): each waits for its own step, which takes it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "dos/deletions_ahead.h"
#include "dos/dos_files.h"
#include "phases/commands_ahead.h"

namespace cw {

// Whether the purge acts on an index line: one that names entries inside the temp folder
// and that its writer finished.
bool is_acted_on(const std::string& line, bool whole);

class IndexLookAhead {
 public:
  // The lines of the file open as `number` in `files`; `ahead`, when set, deletes the plain
  // file lines in `temp_directory` ahead of their steps, and `commands`, when set, starts
  // the tree commands of its subdirectory lines ahead. Without either every call is the
  // file services' own.
  IndexLookAhead(DosFiles& files, int number, DeletionsAhead* ahead, std::string temp_directory,
                 CommandsAhead* commands = nullptr);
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
  // Begins nothing more; the lines under way finish and are told (see DeletionsAhead::stop),
  // and the tree commands started ahead end without acting.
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
  // Reads lines ahead up to the bound or up to the first read that fails; only with
  // deletions or commands ahead.
  void read_ahead();
  // Begins the plain file lines read ahead up to the first pattern or subdirectory line
  // whose step has not ended, and starts the tree commands of the lines read ahead as far
  // as there is room.
  void offer_ahead();
  bool goes_ahead(const Line& line) const;

  DosFiles& files_;
  const int number_;
  DeletionsAhead* ahead_;
  const std::string temp_directory_;
  CommandsAhead* commands_;
  std::deque<Line> lines_;
  // The lines at the front of lines_ that were offered to the deletions ahead, and to the
  // commands ahead.
  std::size_t offered_ = 0;
  std::size_t offered_commands_ = 0;
  std::uint64_t next_number_ = 0;  // of the first line in lines_
  bool reading_stopped_ = false;   // a read ahead failed, or the pass stopped
  bool stopped_ = false;           // the pass stopped: nothing more is begun
  // The line that read_line() gave last.
  std::uint64_t current_ = 0;
  bool current_begun_ = false;
  bool whole_ = false;
};

}  // namespace cw
