#include "upkeep/index_look_ahead.h"

#include <utility>

#include "dos/dos_error.h"
#include "safety/scope_guard.h"

namespace cw {

IndexLookAhead::IndexLookAhead(DosFiles& files, int number, DeletionsAhead* ahead,
                               std::string temp_directory)
    : files_(files), number_(number), ahead_(ahead), temp_directory_(std::move(temp_directory)) {}

IndexLookAhead::~IndexLookAhead() { stop(); }

bool IndexLookAhead::goes_ahead(const Line& line) const {
  // A name of the folder itself, as the index rebuild writes them: never a pattern, a
  // subdirectory or a path further down (a tree command may be working there).
  return line.whole && is_index_entry(line.text) && !has_index_wildcards(line.text) &&
         line.text.find('\\') == std::string::npos;
}

void IndexLookAhead::read_ahead() {
  if (!ahead_) return;
  // The lines after a pattern or a subdirectory line are read once its step has come and
  // gone.
  while (!reading_stopped_ && lines_.size() < kMostLines &&
         (lines_.empty() || !lines_.back().taken_alone)) {
    Line line;
    try {
      if (files_.at_end(number_)) return;
      line.text = files_.read_line(number_);
      line.whole = files_.last_line_whole(number_);
    } catch (const DosError&) {
      reading_stopped_ = true;  // the step that reads this line meets the failure itself
      return;
    }
    // What a pattern matches is decided at its own step, after every line before it, and
    // nothing after a subdirectory line is begun before its tree command has ended (a
    // termination request while it runs then deletes nothing after it).
    line.taken_alone =
        has_index_wildcards(line.text) || (!line.text.empty() && line.text.back() == '\\');
    if (goes_ahead(line))
      line.begun = ahead_->begin(next_number_ + lines_.size(), temp_directory_ + line.text);
    lines_.push_back(std::move(line));
  }
}

bool IndexLookAhead::at_end() {
  if (lines_.empty()) {
    read_ahead();
    if (lines_.empty()) return files_.at_end(number_);
  } else if (lines_.size() < kMostLines / 2) {
    read_ahead();
  }
  return false;
}

std::string IndexLookAhead::read_line() {
  if (lines_.empty()) {
    current_begun_ = false;
    std::string text = files_.read_line(number_);
    whole_ = files_.last_line_whole(number_);
    current_ = next_number_++;
    return text;
  }
  Line line = std::move(lines_.front());
  lines_.pop_front();
  current_ = next_number_++;
  current_begun_ = line.begun;
  whole_ = line.whole;
  return std::move(line.text);
}

void IndexLookAhead::delete_files(const std::string& path) {
  if (current_begun_) {
    current_begun_ = false;
    ahead_->finish(current_);
    return;
  }
  if (ahead_) ahead_->quiet();
  files_.delete_files(path);
}

void IndexLookAhead::stop() {
  reading_stopped_ = true;
  if (ahead_) ahead_->stop();
}

}  // namespace cw
