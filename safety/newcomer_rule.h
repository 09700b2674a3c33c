// Which entries arrived after the previous run's listing began: the newcomers, which no
// run deletes, whatever their names.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/child_environment.h"
#include "host/entry_status.h"
#include "safety/known_directories.h"
#include "safety/listing_record.h"

namespace cw {

struct NewcomerRule {
  // The moment the previous listing began, moved back by any step of the wall clock back
  // since then that could be measured.
  timespec listing_began{};
  // The folder's file system takes its times from another machine's clock (a network file
  // system): an entry born up to kForeignClockMargin before the moment counts as a
  // newcomer too, so that doubt keeps it.
  bool foreign_clock = false;
  // The directories that the listing's trees held; none known when null.
  std::shared_ptr<const KnownDirectories> directories;
  // The moment as the record states it, which a child command finds the record by; none
  // when the rule knows no directories.
  std::optional<timespec> recorded_moment;
  // Entries that arrived at or after this moment (now less the minimum age, when one is
  // set) stay though the listing saw them: they are younger than the minimum age.
  std::optional<timespec> young_since;

  // A file or link arrived when it was born, or moved in, renamed or changed (its status
  // changed) at or after the moment. A directory arrived when it was born then, or when it
  // is none of the known directories: moved in, or made anew.
  bool is_newcomer(const EntryStatus& entry) const { return !why_newcomer(entry).empty(); }
  // Why `entry` is a newcomer, in the words of the log; empty when it is none.
  std::string_view why_newcomer(const EntryStatus& entry) const;
  // Whether `entry` is a directory that the previous listing did not hold (moved in, or made
  // since): a newcomer for that reason, whatever its times say.
  bool is_unknown_directory(const EntryStatus& entry) const;
  // Whether `entry` is younger than the minimum age: born, or its status changed, at or
  // after young_since. A directory's status changes whenever an entry comes or goes, so a
  // directory that was busy within the age stays whole and is not entered; its files wait
  // until it has been quiet that long.
  bool is_too_young(const EntryStatus& entry) const;

  // How a child command is told the rule (CLEARWARDEN_BORN_BEFORE): "<moment>", then
  // " foreign" when foreign_clock, then " record <recorded moment>" when directories are
  // known, then " young <young_since>" under a minimum age. parse() refuses anything else; the
  // directories themselves the child reads from the record on drive C: (read_recorded_directories).
  std::string text() const;
  static std::optional<NewcomerRule> parse(std::string_view text);

  // Takes the known directories from `stored` when it is the record that recorded_moment
  // names; otherwise the rule knows none, and every directory counts as a newcomer.
  void take_directories_of(StoredRecord stored);
};

// The rule that a valid record of the previous listing gives for a folder whose times come
// from another machine's clock or not: the record's moment after the clock's steps, and
// the directories it knew.
NewcomerRule newcomer_rule_of(ListingRecord record, bool foreign_clock);

// Why entries that the rule names newcomers are kept, in the words of the log.
inline constexpr std::string_view kNewcomerReason =
    "a newcomer: born, moved in or changed at or after the moment the previous run's listing "
    "began";
inline constexpr std::string_view kUnknownDirectoryReason =
    "a newcomer: a directory that the previous run's listing did not hold (moved in or made "
    "since)";

inline constexpr std::string_view kTooYoungReason =
    "younger than the minimum age (CLEARWARDEN_MIN_AGE): born, moved in or changed within it";

inline constexpr std::time_t kForeignClockMargin = 3600;

}  // namespace cw
