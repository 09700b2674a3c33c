// What a run did, counted: the figures of the summary line that ends its log, and of the
// result that a scheduler's wrapper reads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "dos/keep_reason.h"
#include "host/child_environment.h"
#include "host/inherited_descriptor.h"

namespace cw {

// Why cleaning did not go all the way, from the mildest to the gravest.
enum class CleaningState {
  kDone,         // everything the index named was dealt with
  kInterrupted,  // a termination request stopped the deletions; the index was rebuilt
  kHeld,         // doubt kept every entry this run (no record, a changed folder, ...)
  kStopped,      // a configuration or drive C: that keeps the run from cleaning
};

struct RunTally {
  std::uint64_t deleted_files = 0;
  std::uint64_t deleted_trees = 0;
  std::uint64_t bytes_freed = 0;
  // Entries kept, by the key of their reason (kept_key(): "newcomer", "read-only", ...); a
  // child command hands the keys on as they are, so the map holds keys, not reasons.
  std::map<std::string, std::uint64_t> kept;
  // Index lines that named nothing that may be deleted.
  std::uint64_t refused_lines = 0;
  // Commands that found the run's folders changed and acted on nothing.
  std::uint64_t commands_did_nothing = 0;
  // Entries the index holds for the next run; none when it could not be read back.
  std::optional<std::uint64_t> recorded;
  CleaningState state = CleaningState::kDone;
  // For any state but kDone: one word for it (see reason_words()). The gravest state wins;
  // of two equally grave ones, the first.
  std::string reason_key;

  // One more entry kept, counted under the key of its reason (kept_key()).
  void note_kept(KeepReason reason);
  // Every entry kept, whatever the reason.
  std::uint64_t kept_total() const;
  void note_state(CleaningState state, std::string_view key);
  // Adds what a child command counted (the text that to_child_text() made).
  void add_child_text(std::string_view text);
  std::string to_child_text() const;
};

// Tells the run that started this command, through the descriptor that
// CLEARWARDEN_TALLY_FD names (when there is one), that the command acted on nothing.
void tell_run_command_did_nothing();

// The summary's words for a reason key: "settings", "refused-folder", "configuration",
// "index", "drive-c", "drive-c-full", "drive-c-read-only", "drive-c-not-writable",
// "fatal-screen", "terminated", "doubt", "busy", "path-too-long", "listing-not-started",
// "tree-not-started", "folders-changed", "no-listing", "unexpected", "min-age". The log's lines
// before the summary say it in full.
std::string_view reason_words(std::string_view key);

// A size as people read it: "512 B", "12.0 KiB", "3.4 MiB".
std::string readable_size(std::uint64_t bytes);

// The summary line, without the log's prefix.
std::string summary_text(const RunTally& tally);

// The result for a wrapper, one "key=value" per line: cleaning=done|interrupted|held|stopped,
// reason=<word>, and the figures.
std::string result_text(const RunTally& tally);

// The variable that names the descriptor a run writes its result to (see result_text()).
inline constexpr const char* kResultFdVariable = "CLEARWARDEN_RESULT_FD";

}  // namespace cw
