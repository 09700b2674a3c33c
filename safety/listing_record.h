// What the host knows and DOS does not: when a listing began, and which folder it listed.
//
// Names alone cannot tell an entry that a listing recorded from a newcomer that took its
// name later. The platform keeps, beside the index, the moment at which the listing that
// the index was made from began, and the host identity of the folder it listed, in a file
// of its own in drive C:'s root whose name begins with "." (hidden: DOS never sees it).
// The record is replaced only while no index file exists, so that a record and the index
// beside it always belong to the same listing.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "host/entry_status.h"

namespace cw {

inline constexpr const char* kListingRecordName = ".clwarden-listing";

// Which entries are newcomers: born at or after the moment the previous listing began.
struct NewcomerRule {
  timespec listing_began{};
  // The folder's file system takes its times from another machine's clock (a network file
  // system): an entry born up to kForeignClockMargin before the moment counts as a
  // newcomer too, so that doubt keeps it.
  bool foreign_clock = false;

  bool is_newcomer(const EntryStatus& entry) const;

  // "<seconds>.<nanoseconds>" and " foreign" when foreign_clock: how a child command is
  // told the rule (CLEARWARDEN_BORN_BEFORE). parse() refuses anything else.
  std::string text() const;
  static std::optional<NewcomerRule> parse(std::string_view text);
};

// Why an entry that the rule names a newcomer is kept, in the words of the log.
inline constexpr std::string_view kNewcomerReason =
    "a newcomer: born at or after the moment the previous run's listing began";

inline constexpr std::time_t kForeignClockMargin = 3600;
inline constexpr const char* kNewcomerRuleVariable = "CLEARWARDEN_BORN_BEFORE";

struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

struct ListingRecord {
  timespec listing_began{};
  std::optional<FolderIdentity> folder;  // none when the listed folder could not be found
};

enum class RecordState {
  kMissing,  // no record: an index made before records were kept
  kDamaged,  // a record that cannot be read: nothing about the index can be trusted
  kValid,
};

struct StoredRecord {
  RecordState state = RecordState::kMissing;
  ListingRecord record;
};

// The record in the directory open at `root_fd` (drive C:'s root).
StoredRecord read_listing_record(int root_fd);

// Replaces the record, whole or not at all (a new file renamed over the old one). False
// when the host refuses; the old record then stays.
bool write_listing_record(int root_fd, const ListingRecord& record);

// The moment to record before a listing of `folder` begins, in the clock that file systems
// take their times from (the kernel's coarse clock): every entry born after it has a time
// at or after it; an entry born in the same clock tick counts as born after it. On a file
// system that keeps times in whole seconds (the folder's own birth time has no fraction) it
// is cut down to a whole even second, for file systems that count in steps of two.
timespec listing_moment_now(const EntryStatus& folder);

// Whether `moment` lies ahead of this machine's clock now. No listing can have begun later
// than now: the clock has been set back since the record was written (or it was written
// under another clock), and an entry born since may then bear a time before the moment.
bool is_ahead_of_clock(const timespec& moment);

// Whether the file system of the directory open at `dir_fd` takes its times from another
// clock than this machine's.
bool has_foreign_clock(int dir_fd);

}  // namespace cw
