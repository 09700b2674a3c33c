#include "phases/index_look_ahead.h"

#include <utility>

#include "dos/dos_error.h"
#include "phases/command_lines.h"
#include "safety/scope_guard.h"

namespace cw {

bool is_acted_on(const std::string& line, bool whole) { return whole && is_index_entry(line); }

IndexLookAhead::IndexLookAhead(DosFiles& files, int number, DeletionsAhead* ahead,
                               std::string temp_directory, CommandsAhead* commands)
    : files_(files),
      number_(number),
      ahead_(ahead),
      temp_directory_(std::move(temp_directory)),
      commands_(commands) {}

IndexLookAhead::~IndexLookAhead() { stop(); }

bool IndexLookAhead::goes_ahead(const Line& line) const {
  // A name of the folder itself, as the index rebuild writes them: never a pattern, a
  // subdirectory or a path further down (a tree command may be working there).
  return is_acted_on(line.text, line.whole) && !has_index_wildcards(line.text) &&
         line.text.find('\\') == std::string::npos;
}

void IndexLookAhead::read_ahead() {
  if (!ahead_ && !commands_) return;
  while (!reading_stopped_ && lines_.size() < kMostLines) {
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
    lines_.push_back(std::move(line));
  }
}

void IndexLookAhead::offer_ahead() {
  if (ahead_) {
    while (offered_ < lines_.size() && (offered_ == 0 || !lines_[offered_ - 1].taken_alone)) {
      Line& line = lines_[offered_];
      if (goes_ahead(line))
        line.begun = ahead_->begin(next_number_ + offered_, temp_directory_ + line.text);
      ++offered_;
    }
  }
  // A tree command started ahead waits at its gate: it acts at its own step, so starting it
  // past a pattern or another subdirectory line changes nothing that they do.
  while (commands_ && offered_commands_ < lines_.size()) {
    const Line& line = lines_[offered_commands_];
    if (line.taken_alone && is_acted_on(line.text, line.whole) && line.text.back() == '\\' &&
        commands_->start_ahead(tree_command_line(temp_directory_, line.text)) ==
            CommandsAhead::Start::kNoRoom)
      break;
    ++offered_commands_;
  }
}

bool IndexLookAhead::at_end() {
  // Called at the loop's head: the step of the line read last has ended.
  if (lines_.empty()) {
    read_ahead();
    if (lines_.empty()) return files_.at_end(number_);
  } else if (lines_.size() < kMostLines / 2) {
    read_ahead();
  }
  if (!stopped_) offer_ahead();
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
  if (offered_ > 0) --offered_;
  if (offered_commands_ > 0) --offered_commands_;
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
  stopped_ = true;
  reading_stopped_ = true;
  if (ahead_) ahead_->stop();
  if (commands_) commands_->let_go();
}

}  // namespace cw
