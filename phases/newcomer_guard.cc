#include "phases/newcomer_guard.h"

#include "host/host_calls.h"
#include "phases/own_files.h"
#include "safety/directory_census.h"
#include "safety/listing_clock.h"

namespace cw {

PurgeRule NewcomerGuard::rule_for_purge(const TempFolder& folder) {
  HostDirectory* root = tree_.root_if_reachable('C');
  if (!root) return {};  // no index to read either
  if (!minimum_age_.problem.empty())
    return {std::string("the minimum age (") + kMinimumAgeVariable + ") cannot be read", {}};
  StoredRecord stored = read_listing_record(root->fd.get());
  if (stored.state == RecordState::kMissing) {
    // Without a record nothing tells a recorded entry from a newcomer that took its name
    // (an index from a version that kept none, a record removed by a clean-up): doubt
    // keeps, and this run's listing is recorded with one.
    if (!tree_.find_now(*root, kIndexFileName)) return {};  // a first run
    return {std::string("there is no record of the previous listing (") + kListingRecordName +
                " on drive C:) beside the index: nothing tells the entries it names from "
                "newcomers that took their names",
            {}};
  }
  if (stored.state == RecordState::kDamaged)
    return {std::string("the record of the previous listing (") + kListingRecordName +
                " on drive C:) cannot be read",
            {}};
  if (!folder.pinned)
    return {"the temp folder " + folder.dos_path + " could not be found when the run began", {}};
  const PinnedFolder& pinned = *folder.pinned;
  const EntryStatus& identity = pinned.identity;
  if (!stored.record.folder || !stored.record.folder->matches(identity))
    return {"the temp folder " + pinned.host_path +
                " is not the folder that the index was recorded for (the settings line or a "
                "drive mapping changed)",
            {}};
  const bool knows_directories = !stored.record.first_format;
  NewcomerRule rule =
      newcomer_rule_of(std::move(stored.record), has_foreign_clock(pinned.directory->fd.get()));
  if (is_ahead_of_clock(rule.listing_began))
    return {std::string("the previous listing began later than this machine's clock reads now (the "
                        "clock was set back since, across a restart): times cannot tell a newcomer "
                        "from an entry it recorded"),
            {}};
  tell_clock_step(*rule.recorded_moment, rule.listing_began);
  if (minimum_age_.seconds > 0) {
    timespec since = host_clock(CLOCK_REALTIME);
    since.tv_sec -= static_cast<time_t>(minimum_age_.seconds);
    rule.young_since = since;
  }
  if (!knows_directories)
    log_.line(std::string("the record of the previous listing (") + kListingRecordName +
                  ") names no directories (an earlier version wrote it): every directory "
                  "that the index names stays whole this run",
              LogPriority::kNotice);
  return {std::nullopt, std::move(rule)};
}

void NewcomerGuard::tell_clock_step(const timespec& recorded, const timespec& moment) {
  if (recorded.tv_sec == moment.tv_sec && recorded.tv_nsec == moment.tv_nsec) return;
  const long long seconds = static_cast<long long>(recorded.tv_sec - moment.tv_sec) +
                            (recorded.tv_nsec > moment.tv_nsec ? 1 : 0);
  log_.line("the clock was set back by up to " + std::to_string(seconds) +
                " s since the previous listing began: entries born since count from that "
                "much earlier",
            LogPriority::kNotice);
}

void NewcomerGuard::listing_begins(const TempFolder& folder, bool purge_acted) {
  ListingRecord record;
  std::optional<EntryStatus> identity;
  if (folder.pinned) identity = status_of(folder.pinned->directory->fd.get(), "");
  if (purge_acted) wait_past_changes_made_so_far();
  // Without a folder to list there is no clock of its own to go by: whole seconds, then.
  record.listing_began = listing_moment_now(identity.value_or(EntryStatus{}));
  record.boot = boot_clock_now();
  if (identity) record.folder = FolderIdentity{identity->device, identity->inode};
  pending_record_ = std::move(record);
}

void NewcomerGuard::keep_record(const TempFolder& folder) {
  if (!pending_record_) return;
  ListingRecord record = std::move(*pending_record_);
  pending_record_.reset();
  HostDirectory* root = tree_.root_if_reachable('C');
  if (!root) return;
  if (tree_.find_now(*root, kIndexFileName)) return;
  if (folder.pinned && record.folder) take_census(*folder.pinned, record);
  if (!write_listing_record(root->fd.get(), record))
    log_.line(
        "the record of this listing could not be written on drive C:; the next run goes "
        "by the one before",
        LogPriority::kWarning);
}

void NewcomerGuard::take_census(const PinnedFolder& pinned, ListingRecord& record) {
  // A clock set back while the listing ran moves the moment back for the census too.
  const timespec moment = moment_after_clock_steps(record.listing_began, record.boot);
  DirectoryCensus census =
      take_directory_census(pinned.directory->fd.get(), pinned.identity.device, moment);
  if (!census.complete)
    log_.line("some directories of " + pinned.host_path +
                  " could not be looked at after the listing (the host refused, or they "
                  "moved): the next run keeps them whole",
              LogPriority::kNotice);
  record.directories = std::move(census.known);
}

}  // namespace cw
