#include "phases/drive_room.h"

#include <errno.h>

#include <cstring>

#include "dos/dos_error.h"
#include "host/directory_reader.h"
#include "host/entry_status.h"
#include "host/file_system_room.h"
#include "log/run_tally.h"

namespace cw {

namespace {

// The listing: a heading of a few lines, "." and "..", then one line per entry of at most
// 39 columns before the host's long name, which follows when the entry has an alias, and
// CR LF; two lines of totals.
constexpr std::uint64_t kListingHeading = 512;
constexpr std::uint64_t kListingLine = 44;
// The index: one DOS name (8 + 1 + 3), a "\" for a directory, and CR LF.
constexpr std::uint64_t kIndexLine = 15;
// Room enough for the listing and the index of 800,000 entries with the longest host names
// (255 bytes): with more free than this the folder is not read to estimate them, so that a
// run on a drive with room, the usual case, reads its temp folder no more often than before.
constexpr std::uint64_t kSurelyEnough = 256ull << 20;

std::uint64_t whole_blocks(std::uint64_t bytes, std::uint64_t block) {
  return (bytes + block - 1) / block * block;
}

// Blocks that a run frees before it writes: its own files, which it replaces.
std::uint64_t replaced_bytes(int root_fd, const std::vector<std::string_view>& own_files) {
  std::uint64_t bytes = 0;
  for (const std::string_view name : own_files) {
    const std::optional<EntryStatus> status = status_of(root_fd, std::string(name).c_str());
    if (status) bytes += status->freed_by_unlink();
  }
  return bytes;
}

}  // namespace

std::uint64_t listing_and_index_bytes(int folder_fd, std::uint64_t block) {
  std::uint64_t listing = kListingHeading;
  std::uint64_t index = 0;
  if (folder_fd >= 0) {
    try {
      DirectoryReader reader(folder_fd);  // on a descriptor of its own
      while (const dirent64* found = reader.next()) {
        listing += kListingLine + std::strlen(found->d_name);
        index += kIndexLine;
      }
    } catch (const DosError&) {
      // What was read so far is the estimate.
    }
  }
  return whole_blocks(listing, block) + whole_blocks(index, block) + block;
}

std::optional<DriveCProblem> drive_c_write_problem(int root_fd, const std::string& root_path) {
  const std::string drive = "drive C: (" + root_path + ")";
  const std::optional<FileSystemRoom> fs = file_system_room(root_fd);
  if (!fs) return std::nullopt;  // nothing known: the run finds out
  if (fs->read_only)
    return DriveCProblem{"drive-c-read-only",
                         drive +
                             " is read-only: a run can write neither its listing nor its "
                             "index there, so it records nothing new"};
  if (const int refusal = write_refusal(root_fd); refusal != 0 && refusal != EROFS)
    return DriveCProblem{"drive-c-not-writable",
                         drive + " is not writable by this user (" + std::strerror(refusal) +
                             "): a run can write neither its listing nor its index there, so "
                             "it records nothing new"};
  return std::nullopt;
}

std::optional<DriveCProblem> drive_c_room_problem(int root_fd, const std::string& root_path,
                                                  int temp_fd,
                                                  const std::vector<std::string_view>& own_files) {
  const std::optional<FileSystemRoom> fs = file_system_room(root_fd);
  if (!fs) return std::nullopt;
  const std::uint64_t room = fs->free_bytes + replaced_bytes(root_fd, own_files);
  // A file system that counts its inodes and has none left cannot make the listing.
  const bool no_inode = fs->counts_inodes && fs->free_inodes == 0;
  if (room >= kSurelyEnough && !no_inode) return std::nullopt;
  const std::uint64_t needed = listing_and_index_bytes(temp_fd, fs->block);
  if (room >= needed && !no_inode) return std::nullopt;
  return DriveCProblem{
      "drive-c-full",
      "drive C: (" + root_path + ") is full: " + readable_size(room) + " free" +
          (no_inode ? " and no inode left" : "") + ", and the listing and the index of the " +
          "temp folder as it stands need about " + readable_size(needed) +
          ": the index would be cut short and the next run would delete only what it names"};
}

std::optional<DriveCProblem> drive_c_problem(int root_fd, const std::string& root_path, int temp_fd,
                                             const std::vector<std::string_view>& own_files) {
  if (std::optional<DriveCProblem> problem = drive_c_write_problem(root_fd, root_path))
    return problem;
  return drive_c_room_problem(root_fd, root_path, temp_fd, own_files);
}

}  // namespace cw
