// The guard that keeps newcomers, on both sides of the index: before the purge, the rule
// that tells the entries the previous listing saw from the ones that came after it began;
// around the listing, the record of this listing that the next run's rule is made from.
#pragma once

#include <optional>
#include <string>

#include "drives/host_tree.h"
#include "log/run_log.h"
#include "phases/temp_folder.h"
#include "safety/listing_record.h"
#include "safety/minimum_age.h"
#include "safety/newcomer_rule.h"

namespace cw {

// What the purge goes by: why it must delete nothing, or the rule it deletes by (none on a
// first run, which has nothing to delete).
struct PurgeRule {
  std::optional<std::string> refusal;
  std::optional<NewcomerRule> rule;
};

class NewcomerGuard {
 public:
  NewcomerGuard(HostTree& tree, RunLog& log, const MinimumAge& minimum_age)
      : tree_(tree), log_(log), minimum_age_(minimum_age) {}

  // Reads the record of the previous listing beside the index on drive C: and makes the
  // rule for `folder` from it, with the minimum age in force. Doubt refuses: no record
  // beside an index, one that cannot be read, another folder, a clock set back past it.
  PurgeRule rule_for_purge(const TempFolder& folder);
  // The moment this listing begins, taken just before its command runs. After a purge that
  // may have changed the folder (`purge_acted`), the moment waits until every change made
  // so far lies before it, so that nothing the purge did passes for a newcomer.
  void listing_begins(const TempFolder& folder, bool purge_acted);
  // Writes the record of the listing that began last beside the index, with the census of
  // the folder's directories. Only while no index exists: a record beside an index of
  // another listing would give that index's names a moment that is not theirs.
  void keep_record(const TempFolder& folder);

 private:
  // Says in the log when the clock was found set back since the previous listing.
  void tell_clock_step(const timespec& recorded, const timespec& moment);
  // Records in `record` the directories of the listed folder's trees, as they are now.
  void take_census(const PinnedFolder& pinned, ListingRecord& record);

  HostTree& tree_;
  RunLog& log_;
  const MinimumAge& minimum_age_;
  std::optional<ListingRecord> pending_record_;
};

}  // namespace cw
