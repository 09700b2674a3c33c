#include "drives/trusted_way.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "drives/host_folder_walk.h"

namespace cw {
namespace {

// Runs `call`, a reentrant lookup in the user database that reports ERANGE when its buffer
// is too small, with a buffer that grows until the answer fits (up to 1 MiB); its error.
template <typename Call>
int with_room(std::vector<char>& buffer, Call call) {
  for (;;) {
    const int error = call(buffer.data(), buffer.size());
    if (error != ERANGE || buffer.size() >= (1u << 20)) return error;
    buffer.resize(buffer.size() * 2);
  }
}

// The name of user `uid`, or nullopt when the user database has none.
std::optional<std::string> user_name(uid_t uid) {
  std::vector<char> buffer(1024);
  passwd entry{};
  passwd* found = nullptr;
  if (with_room(buffer,
                [&](char* room, std::size_t size) {
                  return getpwuid_r(uid, &entry, room, size, &found);
                }) != 0 ||
      !found)
    return std::nullopt;
  return std::string(found->pw_name);
}

// The names that group `gid` lists as its members; nullopt when the group is not known.
std::optional<std::vector<std::string>> group_members(gid_t gid) {
  std::vector<char> buffer(1024);
  group entry{};
  group* found = nullptr;
  if (with_room(buffer,
                [&](char* room, std::size_t size) {
                  return getgrgid_r(gid, &entry, room, size, &found);
                }) != 0 ||
      !found)
    return std::nullopt;
  std::vector<std::string> members;
  for (char** member = found->gr_mem; member && *member; ++member) members.emplace_back(*member);
  return members;
}

// How many users have `gid` as their primary group, when all of them are `owner`.
std::optional<int> primary_members_only(gid_t gid, uid_t owner) {
  int members = 0;
  bool others = false;
  std::vector<char> buffer(4096);
  setpwent();
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    // ENOENT at the end of the database.
    if (with_room(buffer,
                  [&](char* room, std::size_t size) {
                    return getpwent_r(&entry, room, size, &found);
                  }) != 0 ||
        !found)
      break;
    if (found->pw_gid != gid) continue;
    ++members;
    others |= found->pw_uid != owner;
  }
  endpwent();
  if (others) return std::nullopt;
  return members;
}

// Whether the entry has an access control list of its own: its group bits then only bound
// what the list's named users and groups may do. Doubt says it has one.
bool has_access_list(const std::string& path) {
  if (lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return true;
  return errno != ENODATA && errno != ENOTSUP;
}

// Whether the group that may write the entry is its owner's alone (a user private group,
// as most distributions give every user): exactly one member, the owner.
bool group_is_owner_alone(const EntryStatus& status, const std::string& path) {
  if (has_access_list(path)) return false;
  const std::optional<std::string> owner = user_name(status.owner);
  const std::optional<std::vector<std::string>> listed = group_members(status.group);
  if (!owner || !listed) return false;
  for (const std::string& member : *listed)
    if (member != *owner) return false;
  const std::optional<int> primary = primary_members_only(status.group, status.owner);
  if (!primary) return false;
  // A group without members is no one's own: a program that runs with it may write.
  return *primary > 0 || !listed->empty();
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::optional<std::string> entry_distrust(const EntryStatus& status, const std::string& path,
                                          uid_t runner) {
  if (status.owner != 0 && status.owner != runner)
    return path + " is " + entry_owner_text(status) + ", who is neither root nor the user who " +
           "runs (" + std::to_string(runner) + ")";
  if (status.is_link()) return std::nullopt;
  // Sticky: others may add entries, but none may replace what it holds, which is asked of
  // each entry on the way in its turn.
  if (status.is_directory() && (status.mode & S_ISVTX)) return std::nullopt;
  const bool others_write = (status.mode & S_IWOTH) != 0;
  const bool group_writes =
      !others_write && (status.mode & S_IWGRP) != 0 && !group_is_owner_alone(status, path);
  if (!others_write && !group_writes) return std::nullopt;
  return path + " (" + entry_owner_text(status) + ", mode " + mode_text(status.mode) +
         ") may be written by other users" +
         (status.is_directory() ? " and is not sticky, so anyone may replace what it holds" : "");
}

std::optional<std::string> untrusted_way(const std::string& host_path, uid_t runner) {
  const HostFolderWalk walk =
      walk_host_path(host_path, [runner](const EntryStatus& status, const std::string& path) {
        return entry_distrust(status, path, runner);
      });
  switch (walk.outcome) {
    case HostFolderWalk::Outcome::kOpened:
      return std::nullopt;
    case HostFolderWalk::Outcome::kUnsafe:
    case HostFolderWalk::Outcome::kUntrusted:
      return walk.why;
    case HostFolderWalk::Outcome::kAbsent:
    case HostFolderWalk::Outcome::kHostError:
      break;
  }
  return "the way to " + host_path + " cannot be walked (" + std::strerror(walk.host_errno) + ")";
}

}  // namespace cw
