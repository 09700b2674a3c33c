// The one decision to delete an entry of the temp folder or to keep it, and why.
//
// The purge's delete-files and remove-directory, the tree command's walk and the check all
// ask this function, with the entry's status asked of the host at that moment, so that what
// the check says will go is what the run removes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "dos/keep_reason.h"
#include "host/entry_status.h"
#include "safety/held_entries.h"
#include "safety/newcomer_rule.h"

namespace cw {

// Where the entry stands when it is decided about.
enum class EntryPlace {
  kTopFile,       // at the top of the temp folder, matched by delete-files
  kTopDirectory,  // at the top of the temp folder, named as a subdirectory
  kInsideTree,    // anywhere below a subdirectory that the tree command removes
};

struct Decision {
  bool deletes = true;  // for a directory: enter it and remove what may go, then it
  KeepReason reason = KeepReason::kOther;  // when kept, as the tally counts it
  std::string_view why;                    // when kept, in the words of the log
  int error = 0;  // when kept, the DOS error that the file services raise for it

  // A newcomer is none of the entries that the previous listing saw, so a pattern passes
  // over it as if it were not there; a pattern passes over an entry in use too, so that a
  // file in use keeps none of the files matched after it.
  bool passed_over_by_patterns() const {
    return !deletes && (reason == KeepReason::kNewcomer || reason == KeepReason::kInUse);
  }
  static Decision keep(KeepReason reason, std::string_view why, int error) {
    return {false, reason, why, error};
  }
};

// Delete, or keep and why, for an entry with status `entry` in a directory on
// `parent_device`, while `newcomers` (when set) names the entries that arrived after the
// previous listing began and `held` (when set) the entries that running processes hold. Each entry
// is decided at first sight, before anything below it is removed. At the top a read-only file stays
// (it is tried again next run); inside a removed tree it goes, as the tree command removes
// everything but newcomers and other file systems.
Decision decide(const EntryStatus& entry, EntryPlace place, dev_t parent_device,
                const std::optional<NewcomerRule>& newcomers, const HeldEntries* held);

// The words of the log for the reasons decide() gives itself.
inline constexpr std::string_view kReadOnlyReason = "read-only: its owner write bit is clear";
inline constexpr std::string_view kSystemEntryReason = "not a file any more (a system entry)";
inline constexpr std::string_view kNoDirectoryReason = "not a directory any more";
inline constexpr std::string_view kMountPointReason = "a mount point: never entered or removed";
inline constexpr std::string_view kOtherFileSystemReason =
    "another file system or a mount point: never entered";

}  // namespace cw
