// What the host knows and DOS does not: when a listing began, which folder it listed, and
// which directories that folder's trees held.
//
// Names alone cannot tell an entry that a listing recorded from a newcomer that took its
// name later. The platform keeps, beside the index, the moment at which the listing that
// the index was made from began, the clocks at that moment, the host identity of the
// folder it listed and the identities of the directories below it, in a file of its own in
// drive C:'s root whose name begins with "." (hidden: DOS never sees it). The record is
// replaced only while no index file exists, so that a record and the index beside it
// always belong to the same listing.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "host/entry_status.h"
#include "host/folder_identity.h"
#include "safety/known_directories.h"
#include "safety/listing_clock.h"

namespace cw {

inline constexpr const char* kListingRecordName = ".clwarden-listing";

struct ListingRecord {
  timespec listing_began{};
  // Device and inode of the listed folder, never a birth time (the file keeps none): compare
  // it with FolderIdentity::same_folder or matches. None when the folder could not be found.
  std::optional<FolderIdentity> folder;
  // The boot and its boot-time clock at the moment; none when the kernel did not say, and
  // in a record of the first format.
  std::optional<BootClock> boot;
  // The directories of the folder's trees that did not change between the moment and the
  // census after the listing. None in a record of the first format, which kept none.
  KnownDirectories directories;
  // Written by a version that kept only the moment and the folder.
  bool first_format = false;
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

// The record in the directory open at `root_fd` (drive C:'s root). A record of the first
// format (moment and folder only) is read as one that knows no directory and no clock.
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

// Returns once every change made so far lies before the clock that listing_moment_now
// reads, so that a moment taken after it is later than those changes (the purge's, just
// before the listing: the census after the listing must not take them for changes since).
// Waits at most about a clock tick; without it a change in the same tick counts as later.
void wait_past_changes_made_so_far();

// Whether `moment` lies ahead of this machine's clock now. No listing can have begun later
// than now: the clock has been set back since the record was written (or it was written
// under another clock), and an entry born since may then bear a time before the moment.
bool is_ahead_of_clock(const timespec& moment);

// Whether the file system of the directory open at `dir_fd` takes its times from another
// clock than this machine's.
bool has_foreign_clock(int dir_fd);

// "<seconds>.<nanoseconds>": how the record and a child command spell a moment.
std::string record_moment_text(const timespec& moment);
// The moment at the start of `text` spelled so; false when there is none. Takes it off.
bool take_record_moment(std::string_view& text, timespec& moment);

}  // namespace cw
