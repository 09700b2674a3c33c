// Whether a run can write its own files on drive C: (the listing of the temp folder, then
// the index made from it), asked of the host before anything is written. The check
// predicts with it, and a run says it in its log, in the same words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cw {

struct DriveCProblem {
  std::string key;    // "drive-c-read-only", "drive-c-not-writable", "drive-c-full"
  std::string words;  // for people, with drive C:'s host path
};

// Bytes that the listing and the index of the folder open at `folder_fd` take as it stands
// now, estimated from above, each file rounded up to whole blocks of `block`.
std::uint64_t listing_and_index_bytes(int folder_fd, std::uint64_t block);

// What keeps a run from writing any file in drive C:'s root (open at `root_fd`, host path
// `root_path`): a read-only file system or a folder this user may not write to.
std::optional<DriveCProblem> drive_c_write_problem(int root_fd, const std::string& root_path);

// Too little room in drive C:'s root for the listing and the index of the temp folder (open
// at `temp_fd`; -1 when there is none, which lists as nothing). The room of `own_files`,
// the names of the index and the listing, counts as free: a run replaces them.
std::optional<DriveCProblem> drive_c_room_problem(int root_fd, const std::string& root_path,
                                                  int temp_fd,
                                                  const std::vector<std::string_view>& own_files);

// Both questions: what keeps a run from writing its files in drive C:'s root (open at `root_fd`,
// host path `root_path`): a read-only file system, a folder this user may not write to, or too
// little room for the listing and the index of the temp folder (open at `temp_fd`; -1 when there is
// none, which lists as nothing). None when it can.
std::optional<DriveCProblem> drive_c_problem(int root_fd, const std::string& root_path, int temp_fd,
                                             const std::vector<std::string_view>& own_files);

}  // namespace cw
