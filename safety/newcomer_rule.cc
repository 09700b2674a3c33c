/*
 * Judges an entry by setting its birth and status-change times against the moment of the previous
 * listing, and a directory also by looking its inode up among the known ones. The rule crosses to
 * a child command as text without its directories: after parse() every directory counts as unknown
 * until take_directories_of() supplies them from the matching record.
 */
#include "safety/newcomer_rule.h"

#include <utility>

namespace cw {
namespace {

bool take(std::string_view& text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  text.remove_prefix(word.size());
  return true;
}

bool same_moment(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::string_view NewcomerRule::why_newcomer(const EntryStatus& entry) const {
  timespec moment = listing_began;
  // The earlier moment widens what counts as new: 10000 becomes 6400, so an entry born at 7000 is
  // kept.
  if (foreign_clock) moment.tv_sec -= kForeignClockMargin;
  if (entry.is_directory()) {
    // Its own times change whenever an entry comes or goes, and tell nothing of a move.
    if (is_unknown_directory(entry)) return kUnknownDirectoryReason;
    // A directory made since may have been given the inode number of a known one that is gone; its
    // birth time still tells them apart.
    if (entry.has_birth_time && entry.born_at_or_after(moment)) return kNewcomerReason;
    return {};
  }
  if (entry.born_at_or_after(moment) || entry.changed_at_or_after(moment)) return kNewcomerReason;
  return {};
}

bool NewcomerRule::is_unknown_directory(const EntryStatus& entry) const {
  return entry.is_directory() && (!directories || !directories->contains(entry.inode));
}

bool NewcomerRule::is_too_young(const EntryStatus& entry) const {
  if (!young_since) return false;
  timespec since = *young_since;
  if (foreign_clock) since.tv_sec -= kForeignClockMargin;
  return entry.born_at_or_after(since) || entry.changed_at_or_after(since);
}

std::string NewcomerRule::text() const {
  std::string text = record_moment_text(listing_began);
  if (foreign_clock) text += " foreign";
  if (recorded_moment) text += " record " + record_moment_text(*recorded_moment);
  if (young_since) text += " young " + record_moment_text(*young_since);
  return text;
}

// Accepts the parts only in the order in which text() writes them; a part out of place is left
// over at the end and refuses the whole text.
std::optional<NewcomerRule> NewcomerRule::parse(std::string_view text) {
  NewcomerRule rule;
  if (!take_record_moment(text, rule.listing_began)) return std::nullopt;
  if (take(text, " foreign")) rule.foreign_clock = true;
  if (take(text, " record ")) {
    timespec recorded{};
    if (!take_record_moment(text, recorded)) return std::nullopt;
    rule.recorded_moment = recorded;
  }
  if (take(text, " young ")) {
    timespec since{};
    if (!take_record_moment(text, since)) return std::nullopt;
    rule.young_since = since;
  }
  if (!text.empty()) return std::nullopt;
  return rule;
}

void NewcomerRule::take_directories_of(StoredRecord stored) {
  directories.reset();
  // Compared to the nanosecond with the moment as recorded, not with listing_began, which may have
  // been moved back for clock steps and would then match no record.
  if (!recorded_moment || stored.state != RecordState::kValid ||
      !same_moment(stored.record.listing_began, *recorded_moment))
    return;
  directories = std::make_shared<const KnownDirectories>(std::move(stored.record.directories));
}

NewcomerRule newcomer_rule_of(ListingRecord record, bool foreign_clock) {
  NewcomerRule rule;
  rule.listing_began = moment_after_clock_steps(record.listing_began, record.boot);
  rule.foreign_clock = foreign_clock;
  rule.directories = std::make_shared<const KnownDirectories>(std::move(record.directories));
  // Kept unadjusted, so that a child can find the same record by it.
  rule.recorded_moment = record.listing_began;
  return rule;
}

}  // namespace cw
