#include "safety/system_folders.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "dos/dos_error.h"
#include "host/directory_reader.h"
#include "host/host_calls.h"
#include "host/unique_fd.h"
#include "safety/scope_guard.h"

namespace cw {
namespace {

constexpr std::array<std::string_view, 19> kHierarchy{
    "/",    "/bin",  "/boot", "/dev", "/etc",  "/home", "/lib", "/lib64", "/media", "/mnt",
    "/opt", "/proc", "/root", "/run", "/sbin", "/srv",  "/sys", "/usr",   "/var",
};
// Each folder directly in these is the hierarchy's own too (/usr/lib, /var/lib, ...).
constexpr std::array<std::string_view, 2> kHierarchyParents{"/usr", "/var"};

std::string hierarchy_words(std::string_view path) {
  return "it is " + std::string(path) +
         ", one of the system's own folders: name a folder below it made for scratch "
         "instead";
}

// The path the kernel gives for the open folder; without a proc file system to ask, the
// host path resolved. Any other failure to ask is doubt.
std::optional<std::string> canonical_path_of(int folder_fd, const std::string& host_path,
                                             int& error) {
  std::array<char, PATH_MAX + 1> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(folder_fd);
  const ssize_t size = host_readlinkat(AT_FDCWD, link.c_str(), buffer.data(), PATH_MAX);
  if (size > 0 && buffer[0] == '/') return std::string(buffer.data(), static_cast<size_t>(size));
  if (size < 0 && errno != ENOENT) {
    error = errno;
    return std::nullopt;
  }
  if (char* resolved = realpath(host_path.c_str(), nullptr)) {
    std::string path(resolved);
    std::free(resolved);
    return path;
  }
  error = errno;
  return std::nullopt;
}

bool is_absent(int error) { return error == ENOENT || error == ENOTDIR; }

// The hierarchy's folder that is this very folder, by identity (a bind mount of /etc
// elsewhere is still /etc); "" when none is. A folder of the hierarchy that cannot be
// examined (other than by not being there) sets `error`.
std::string hierarchy_twin(const EntryStatus& folder, int& error) {
  for (std::string_view path : kHierarchy) {
    const std::optional<EntryStatus> st = status_of(AT_FDCWD, std::string(path).c_str(), &error);
    if (st && st->same_entry(folder)) return std::string(path);
    if (!st && !is_absent(error)) return "";
    error = 0;
  }
  for (std::string_view parent : kHierarchyParents) {
    const int fd =
        host_openat(AT_FDCWD, std::string(parent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (!is_absent(errno)) {
        error = errno;
        return "";
      }
      continue;
    }
    const UniqueFd listed(fd);  // one open at a time
    std::string twin;
    try {
      // A read that fails part way is doubt, never the end of the folder.
      DirectoryReader reader(listed.get(), DirectoryReader::OnItsOwnPosition{});
      while (const dirent64* entry = reader.next()) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        int entry_error = 0;
        const std::optional<EntryStatus> st = status_of(listed.get(), entry->d_name, &entry_error);
        if (st && st->same_entry(folder)) {
          twin = std::string(parent) + "/" + std::string(name);
          break;
        }
        if (!st && !is_absent(entry_error)) {  // gone meanwhile is no doubt; anything else is
          error = entry_error;
          break;
        }
      }
    } catch (const DosError& failure) {
      error = failure.host_errno() ? failure.host_errno() : EIO;
    }
    if (!twin.empty() || error != 0) return twin;
  }
  return "";
}

}  // namespace

std::optional<std::string> system_folder_reason(std::string_view path,
                                                const std::vector<UserHome>& homes) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  for (std::string_view folder : kHierarchy)
    if (path == folder) return hierarchy_words(path);
  for (std::string_view parent : kHierarchyParents) {
    if (path.size() > parent.size() + 1 && path.starts_with(parent) && path[parent.size()] == '/' &&
        path.find('/', parent.size() + 1) == std::string_view::npos)
      return hierarchy_words(path);
  }
  for (const UserHome& home : homes)
    if (path == home.folder)
      return "it is the home folder of " +
             (home.user == "(HOME)" ? std::string("this user (HOME)") : "user " + home.user) +
             ": name a folder in it made for scratch instead (" + home.folder + "/scratch)";
  return std::nullopt;
}

std::optional<std::string> system_folder_refusal(int folder_fd, const EntryStatus& folder,
                                                 const std::string& host_path) {
  int error = 0;
  const std::optional<std::string> path = canonical_path_of(folder_fd, host_path, error);
  if (!path) return cannot_find_out("where the folder lies", error);
  const std::vector<UserHome> homes = user_homes(error);
  if (error != 0) return cannot_find_out("the users' home folders", error);
  if (std::optional<std::string> why = system_folder_reason(*path, homes)) return why;
  // A home that the database names through a link (/home a link to var/home) is the folder
  // as the drive map spells it, not as the kernel gives it.
  if (host_path != *path)
    if (std::optional<std::string> why = system_folder_reason(host_path, homes)) return why;
  const std::string twin = hierarchy_twin(folder, error);
  if (error != 0) return cannot_find_out("whether it is one of the system's own folders", error);
  if (!twin.empty()) return hierarchy_words(twin) + " (" + *path + " is the same folder)";
  return std::nullopt;
}

}  // namespace cw
