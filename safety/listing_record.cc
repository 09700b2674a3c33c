#include "safety/listing_record.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "host/fd_line_output.h"
#include "host/file_replacement.h"
#include "host/host_calls.h"
#include "host/unique_fd.h"

namespace cw {
namespace {

// The first format knows the moment and the folder; the second adds the clocks and the
// directories. A version that knows only the first reads the second as damaged, and so
// deletes nothing rather than more.
constexpr std::string_view kFirstHeader = "clearwarden listing record 1\n";
constexpr std::string_view kHeader = "clearwarden listing record 2\n";
// Room for the most directories that a record keeps, each on a line of its own.
constexpr std::size_t kMaxRecordSize = 512 + KnownDirectories::kMost * 21;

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

bool parse_folder(std::string_view& text, std::optional<FolderIdentity>& folder) {
  if (!take(text, "folder ")) return false;
  if (take(text, "none\n")) {
    folder.reset();
    return true;
  }
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (!parse_number(text, device) || !take(text, " ") || !parse_number(text, inode) ||
      !take(text, "\n"))
    return false;
  folder = FolderIdentity{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
  return true;
}

bool parse_boot(std::string_view& text, std::optional<BootClock>& boot) {
  if (!take(text, "boot ")) return false;
  if (take(text, "none\n")) return true;
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  BootClock clock{std::string(text.substr(0, blank)), {}};
  text.remove_prefix(blank + 1);
  if (!is_boot_id(clock.boot_id) || !take_record_moment(text, clock.since_boot) ||
      !take(text, "\n"))
    return false;
  boot = std::move(clock);
  return true;
}

bool parse_directories(std::string_view& text, KnownDirectories& directories) {
  std::size_t count = 0;
  if (!take(text, "directories ") || !parse_number(text, count) || !take(text, "\n")) return false;
  constexpr std::string_view kEnd = "end\n";
  if (!text.ends_with(kEnd)) return false;
  std::optional<KnownDirectories> known =
      KnownDirectories::parse(text.substr(0, text.size() - kEnd.size()), count);
  if (!known) return false;
  directories = std::move(*known);
  text = {};
  return true;
}

std::optional<ListingRecord> parse_record(std::string_view text) {
  ListingRecord record;
  const bool first_format = take(text, kFirstHeader);
  if (!first_format && !take(text, kHeader)) return std::nullopt;
  if (!take(text, "began ") || !take_record_moment(text, record.listing_began) ||
      !take(text, "\n") || !parse_folder(text, record.folder))
    return std::nullopt;
  record.first_format = first_format;
  if (first_format) return text.empty() ? std::optional(record) : std::nullopt;
  if (!parse_boot(text, record.boot) || !parse_directories(text, record.directories))
    return std::nullopt;
  return record;
}

std::string record_text(const ListingRecord& record) {
  std::string text(kHeader);
  text += "began " + record_moment_text(record.listing_began) + "\nfolder ";
  if (record.folder)
    text += std::to_string(static_cast<unsigned long long>(record.folder->device)) + " " +
            std::to_string(static_cast<unsigned long long>(record.folder->inode));
  else
    text += "none";
  text += "\nboot ";
  if (record.boot)
    text += record.boot->boot_id + " " + record_moment_text(record.boot->since_boot);
  else
    text += "none";
  text += "\ndirectories " + std::to_string(record.directories.size()) + "\n";
  text += record.directories.text();
  text += "end\n";
  return text;
}

}  // namespace

std::string record_moment_text(const timespec& moment) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(moment.tv_sec),
                moment.tv_nsec);
  return text;
}

bool take_record_moment(std::string_view& text, timespec& moment) {
  long long seconds = 0;
  long nanoseconds = 0;
  if (!parse_number(text, seconds) || !take(text, ".") || !parse_number(text, nanoseconds))
    return false;
  if (seconds < 0 || nanoseconds < 0 || nanoseconds > 999'999'999) return false;
  moment = {static_cast<std::time_t>(seconds), nanoseconds};
  return true;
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
  // One byte more than the file said it holds: a record that grew meanwhile is not whole.
  std::string buffer(static_cast<std::size_t>(status->size) + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer.data() + size, buffer.size() - size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return stored;
    if (count == 0) break;
    size += static_cast<std::size_t>(count);
    if (size == buffer.size()) return stored;
  }
  if (std::optional<ListingRecord> record = parse_record({buffer.data(), size})) {
    stored.state = RecordState::kValid;
    stored.record = std::move(*record);
  }
  return stored;
}

bool write_listing_record(int root_fd, const ListingRecord& record) {
  // Replaced whole: a write that fails leaves the record before this one. Should the rename
  // not reach the disk before a crash, that earlier record's earlier moment only makes more
  // entries newcomers.
  return !replace_file(root_fd, kListingRecordName, record_text(record), 0644);
}

void wait_past_changes_made_so_far() {
  // A change bears its clock tick's time or, on a file system that stamps from the fine
  // clock, a time within it: the coarse clock is waited for until it passes the fine
  // clock's reading of now. A clock that does not move is not waited for long: a change
  // left in the same tick only keeps its directory one run more.
  const timespec start = host_clock(CLOCK_REALTIME);
  auto later = [](const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
  };
  for (int waits = 0; waits < 100 && !later(host_clock(CLOCK_REALTIME_COARSE), start); ++waits)
    usleep(200);
}

timespec listing_moment_now(const EntryStatus& folder) {
  const timespec now = host_clock(CLOCK_REALTIME_COARSE);
  if (folder.born.tv_nsec == 0) return {now.tv_sec - now.tv_sec % 2, 0};
  return now;
}

bool is_ahead_of_clock(const timespec& moment) {
  // The fine clock: a moment read from the coarse clock is never ahead of it.
  const timespec now = host_clock(CLOCK_REALTIME);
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
