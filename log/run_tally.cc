/*
 * Gathers the counts of a run and words them for three readers: the run that started a child, a
 * person, and a wrapper. A child's counts travel as lines of text that to_child_text makes and
 * add_child_text adds to the receiving tally, so several children add up. That text holds counts
 * only; the state and its reason are set through note_state and shown by summary_text and
 * result_text.
 */
#include "log/run_tally.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "host/fd_line_output.h"

namespace cw {

namespace {

// from_chars leaves `value` alone when it fails, so text without leading digits, or a number too
// large, gives 0. Digits followed by something else still count: "12x" gives 12.
std::uint64_t number_or_zero(std::string_view text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string plural(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

// The first entry kept for a reason creates its count at 0 before adding one, so `kept` holds no
// reason that did not occur.
void RunTally::note_kept(KeepReason reason) { ++kept[std::string(kept_key(reason))]; }

std::uint64_t RunTally::kept_total() const {
  std::uint64_t total = 0;
  for (const auto& entry : kept) total += entry.second;
  return total;
}

void RunTally::note_state(CleaningState next, std::string_view key) {
  // The state only rises in the numeric order of CleaningState. An equal state is turned away too,
  // so the reason shown is the first one that led to the state.
  if (static_cast<int>(next) <= static_cast<int>(state)) return;
  state = next;
  reason_key = key;
}

std::string_view reason_words(std::string_view key) {
  struct Words {
    std::string_view key;
    std::string_view words;
  };
  static constexpr std::array<Words, 21> kWords{{
      {"settings", "the settings file cannot be read"},
      {"interpreter", "the command interpreter cannot be found"},
      {"interpreter-untrusted", "the command interpreter is not trusted"},
      {"refused-folder", "the temp folder is refused"},
      {"configuration", "the configuration names no folder that can be cleaned"},
      {"index", "the index cannot be read"},
      {"drive-c", "the index cannot be written on drive C:"},
      {"drive-c-full", "drive C: is full"},
      {"drive-c-read-only", "drive C: is read-only"},
      {"drive-c-not-writable", "drive C: is not writable by this user"},
      {"fatal-screen", "the run ended on its fatal screen"},
      {"terminated", "a termination request ended the deletions"},
      {"doubt", "in doubt, every entry is kept"},
      {"busy", "another run is working on drive C:"},
      {"path-too-long", "the temp folder's path is too long for a command line"},
      {"listing-not-started", "the listing command could not start"},
      {"tree-not-started", "a tree command could not start"},
      {"folders-changed", "the run's folders changed while it worked: a command acted on nothing"},
      {"no-listing", "the listing command left no listing"},
      {"unexpected", "the run ended on an unexpected failure"},
      {"min-age", "the minimum age cannot be read"},
  }};
  // A key that is not in the table is shown as it stands. The result then views the caller's own
  // characters, so it must not outlive them.
  for (const Words& words : kWords)
    if (words.key == key) return words.words;
  return key;
}

// One "name value" pair a line: "files 3", "bytes 12288", "kept newcomer 2".
std::string RunTally::to_child_text() const {
  std::string text = "files " + std::to_string(deleted_files) + "\ntrees " +
                     std::to_string(deleted_trees) + "\nbytes " + std::to_string(bytes_freed) +
                     "\n";
  // The count comes last on the line, because add_child_text splits at the last blank.
  for (const auto& [key, count] : kept) text += "kept " + key + " " + std::to_string(count) + "\n";
  return text;
}

void RunTally::add_child_text(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A line without its LF was never finished: not counted.
    if (end == std::string_view::npos) return;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // "kept newcomer 2" splits into the name "kept newcomer" and the value 2; the key after "kept
    // " may therefore hold blanks itself.
    const std::size_t last_blank = line.rfind(' ');
    // Skips only this line; the lines after it are still counted.
    if (last_blank == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, last_blank);
    const std::uint64_t value = number_or_zero(line.substr(last_blank + 1));
    // Values are added, never set, so the text of a further child does not overwrite earlier
    // counts. An unknown name is ignored. "nothing" is the line that tell_run_command_did_nothing
    // writes, not one of to_child_text.
    if (name == "files")
      deleted_files += value;
    else if (name == "trees")
      deleted_trees += value;
    else if (name == "bytes")
      bytes_freed += value;
    else if (name == "nothing")
      commands_did_nothing += value;
    else if (name.starts_with("kept ") && name.size() > 5)
      kept[std::string(name.substr(5))] += value;
  }
}

void tell_run_command_did_nothing() {
  const int fd = descriptor_from_environment(kTallyFdVariable);
  // The LF is needed: add_child_text does not count a line without one. A negative descriptor
  // means there is nowhere to tell it, and nothing is written.
  if (fd >= 0) write_all(fd, "nothing 1\n");
}

std::string readable_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr std::array<const char*, 6> kUnits{"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // Starts at KiB, as smaller counts have returned above: 1536 bytes give 1.5 and print as "1.5
  // KiB".
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // 1023.96 KiB would print as "1024.0 KiB": it is 1.0 MiB.
  while (value >= 1023.95 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  // Large enough for every count: the greatest 64-bit number prints as "16.0 EiB".
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string summary_text(const RunTally& tally) {
  std::string text = "summary: deleted " + plural(tally.deleted_files, "file", "files") + " and " +
                     plural(tally.deleted_trees, "tree", "trees") + " (" +
                     readable_size(tally.bytes_freed) + " freed); kept ";
  std::string reasons;
  // Collected apart from the total, so that the brackets appear only when something was kept: 2
  // newcomer and 1 busy read "kept 3 (1 busy, 2 newcomer)" if the map is sorted by key.
  for (const auto& [key, count] : tally.kept) {
    if (!reasons.empty()) reasons += ", ";
    reasons += std::to_string(count) + " " + key;
  }
  text += std::to_string(tally.kept_total());
  if (!reasons.empty()) text += " (" + reasons + ")";
  if (tally.refused_lines > 0)
    text += ", " + plural(tally.refused_lines, "index line", "index lines") + " skipped";
  text += "; ";
  // A recorded count of 0 reads "0 entries recorded"; the other wording is for a tally that holds
  // no count at all.
  if (tally.recorded)
    text += plural(*tally.recorded, "entry", "entries") + " recorded for the next run; ";
  else
    text += "nothing recorded for the next run; ";
  switch (tally.state) {
    case CleaningState::kDone:
      text += "cleaning done";
      break;
    case CleaningState::kInterrupted:
      text += "cleaning interrupted: " + std::string(reason_words(tally.reason_key));
      break;
    case CleaningState::kHeld:
      text += "cleaning held back this run: " + std::string(reason_words(tally.reason_key));
      break;
    case CleaningState::kStopped:
      text += "cleaning stopped: " + std::string(reason_words(tally.reason_key));
      break;
  }
  return text;
}

std::string result_text(const RunTally& tally) {
  static constexpr std::array<const char*, 4> kStates{"done", "interrupted", "held", "stopped"};
  // The state's number is the index, so the words must stand in the order of CleaningState's
  // values; a new or moved state needs the same change here.
  std::string text = std::string("cleaning=") + kStates[static_cast<int>(tally.state)] + "\n";
  if (tally.state != CleaningState::kDone) text += "reason=" + tally.reason_key + "\n";
  text += "deleted_files=" + std::to_string(tally.deleted_files) +
          "\ndeleted_trees=" + std::to_string(tally.deleted_trees) +
          "\nbytes_freed=" + std::to_string(tally.bytes_freed) + "\n";
  text += "kept=" + std::to_string(tally.kept_total()) + "\n";
  // The line is left out when there is no count, so that a reader can tell "not known" from
  // "recorded=0".
  if (tally.recorded) text += "recorded=" + std::to_string(*tally.recorded) + "\n";
  return text;
}

}  // namespace cw
