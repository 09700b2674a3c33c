#include "safety/listing_record.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "host/fd_line_output.h"
#include "host/unique_fd.h"

namespace cw {
namespace {

constexpr std::string_view kHeader = "clearwarden listing record 1\n";
constexpr const char* kNewRecordName = ".clwarden-listing.new";
constexpr std::size_t kMaxRecordSize = 256;

template <typename Number>
bool parse_number(std::string_view& text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool take(std::string_view& text, std::string_view word) {
  if (text.substr(0, word.size()) != word) return false;
  text.remove_prefix(word.size());
  return true;
}

bool parse_moment(std::string_view& text, timespec& moment) {
  long long seconds = 0;
  long nanoseconds = 0;
  if (!parse_number(text, seconds) || !take(text, ".") || !parse_number(text, nanoseconds))
    return false;
  if (seconds < 0 || nanoseconds < 0 || nanoseconds > 999'999'999) return false;
  moment = {static_cast<std::time_t>(seconds), nanoseconds};
  return true;
}

std::string moment_text(const timespec& moment) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(moment.tv_sec),
                moment.tv_nsec);
  return text;
}

std::optional<ListingRecord> parse_record(std::string_view text) {
  ListingRecord record;
  if (!take(text, kHeader) || !take(text, "began ") || !parse_moment(text, record.listing_began) ||
      !take(text, "\nfolder "))
    return std::nullopt;
  if (take(text, "none")) {
    record.folder.reset();
  } else {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (!parse_number(text, device) || !take(text, " ") || !parse_number(text, inode))
      return std::nullopt;
    record.folder = FolderIdentity{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
  }
  if (text != "\n") return std::nullopt;
  return record;
}

}  // namespace

bool NewcomerRule::is_newcomer(const EntryStatus& entry) const {
  timespec moment = listing_began;
  if (foreign_clock) moment.tv_sec -= kForeignClockMargin;
  return entry.born_at_or_after(moment);
}

std::string NewcomerRule::text() const {
  return moment_text(listing_began) + (foreign_clock ? " foreign" : "");
}

std::optional<NewcomerRule> NewcomerRule::parse(std::string_view text) {
  NewcomerRule rule;
  if (!parse_moment(text, rule.listing_began)) return std::nullopt;
  if (take(text, " foreign")) rule.foreign_clock = true;
  if (!text.empty()) return std::nullopt;
  return rule;
}

StoredRecord read_listing_record(int root_fd) {
  StoredRecord stored;
  UniqueFd fd(openat(root_fd, kListingRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    stored.state = errno == ENOENT ? RecordState::kMissing : RecordState::kDamaged;
    return stored;
  }
  stored.state = RecordState::kDamaged;
  const std::optional<EntryStatus> status = status_of(fd.get(), "");
  if (!status || !status->is_regular() || status->size > kMaxRecordSize) return stored;
  char buffer[kMaxRecordSize + 1];
  std::size_t size = 0;
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer + size, sizeof buffer - size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return stored;
    if (count == 0) break;
    size += static_cast<std::size_t>(count);
    if (size == sizeof buffer) return stored;
  }
  if (const std::optional<ListingRecord> record = parse_record({buffer, size})) {
    stored.state = RecordState::kValid;
    stored.record = *record;
  }
  return stored;
}

bool write_listing_record(int root_fd, const ListingRecord& record) {
  std::string text(kHeader);
  text += "began " + moment_text(record.listing_began) + "\nfolder ";
  if (record.folder)
    text += std::to_string(static_cast<unsigned long long>(record.folder->device)) + " " +
            std::to_string(static_cast<unsigned long long>(record.folder->inode));
  else
    text += "none";
  text += "\n";
  // A new file under a name of its own, never one that something else put there.
  if (unlinkat(root_fd, kNewRecordName, 0) != 0 && errno != ENOENT) return false;
  UniqueFd fd(
      openat(root_fd, kNewRecordName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return false;
  const bool written = write_all(fd.get(), text) && fsync(fd.get()) == 0;
  fd.reset();
  if (!written || renameat(root_fd, kNewRecordName, root_fd, kListingRecordName) != 0) {
    unlinkat(root_fd, kNewRecordName, 0);
    return false;
  }
  // The rename reaches the disk with the folder. Should that fail, a crash may bring back
  // the record before this one, whose earlier moment only makes more entries newcomers: the
  // record is written all the same.
  fsync(root_fd);
  return true;
}

timespec listing_moment_now(const EntryStatus& folder) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (folder.born.tv_nsec == 0) return {now.tv_sec - now.tv_sec % 2, 0};
  return now;
}

bool is_ahead_of_clock(const timespec& moment) {
  // The fine clock: a moment read from the coarse clock is never ahead of it.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return moment.tv_sec > now.tv_sec ||
         (moment.tv_sec == now.tv_sec && moment.tv_nsec > now.tv_nsec);
}

bool has_foreign_clock(int dir_fd) {
  struct statfs info {};
  if (fstatfs(dir_fd, &info) != 0) return true;  // unknown: doubt keeps
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFE534D42:  // SMB2
    case 0xFF534D42:  // CIFS
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
    case 0x19830326:  // fhgfs / BeeGFS
    case 0x013111A8:  // IBRIX
    case 0x6B414653:  // kAFS
      return true;
    default:
      return false;
  }
}

}  // namespace cw
