/*
 * Puts an entry through a fixed order of checks, where the first that objects decides the reason
 * and the error: the limits of its place, then use by a process, then late arrival, then age. An
 * entry that passes them all gets the default Decision, which deletes.
 */
#include "safety/deletion_rule.h"

#include "dos/dos_error.h"

namespace cw {

Decision decide(const EntryStatus& entry, EntryPlace place, dev_t parent_device,
                const std::optional<NewcomerRule>& newcomers, const HeldEntries* held) {
  // Looked up early but applied only after the checks of place and use, so a newcomer that is also
  // held is reported as in use.
  const std::string_view newcomer = newcomers ? newcomers->why_newcomer(entry) : "";
  switch (place) {
    case EntryPlace::kTopFile:
      if (!entry.is_regular() && !entry.is_link())
        return Decision::keep(KeepReason::kSystemEntry, kSystemEntryReason, err::kFileNotFound);
      if (entry.read_only())
        return Decision::keep(KeepReason::kReadOnly, kReadOnlyReason, err::kPathFileAccess);
      break;
    case EntryPlace::kTopDirectory:
      if (!entry.is_directory())
        return Decision::keep(KeepReason::kChanged, kNoDirectoryReason, err::kPathNotFound);
      if (!may_enter(entry, parent_device))
        return Decision::keep(KeepReason::kOtherFileSystem, kMountPointReason,
                              err::kPathFileAccess);
      break;
    case EntryPlace::kInsideTree:
      if (entry.is_directory() && !may_enter(entry, parent_device))
        return Decision::keep(KeepReason::kOtherFileSystem, kOtherFileSystemReason,
                              err::kPathFileAccess);
      break;
  }
  // A directory that a process works in is held with all it holds: kept whole.
  if (const std::string_view why = held ? held->why_held(entry) : ""; !why.empty())
    return Decision::keep(KeepReason::kInUse, why, err::kPathFileAccess);
  if (!newcomer.empty())
    return Decision::keep(KeepReason::kNewcomer, newcomer, err::kPathFileAccess);
  // Comes after the newcomer check because patterns pass over a newcomer but not over a young
  // entry.
  if (newcomers && newcomers->is_too_young(entry))
    return Decision::keep(KeepReason::kYoung, kTooYoungReason, err::kPathFileAccess);
  return {};
}

}  // namespace cw
