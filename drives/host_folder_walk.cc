#include "drives/host_folder_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <deque>
#include <optional>

#include "host/host_calls.h"

namespace cw {
namespace {

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

void push_components(std::deque<std::string>& todo, std::string_view path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

class Walk {
 public:
  explicit Walk(const EntryDistrust* distrust = nullptr) : distrust_(distrust) {}

  HostFolderWalk run(std::string_view path) {
    std::deque<std::string> todo;
    if (path.empty() || path.front() != '/') {
      char here[PATH_MAX];
      if (!getcwd(here, sizeof here)) return failed(errno);
      push_components(todo, path);
      push_components(todo, here);
    } else {
      push_components(todo, path);
    }
    if (!start_at_top()) return failed(errno_);
    if (std::optional<HostFolderWalk> refused = distrusted(previous_, "/"))
      return std::move(*refused);
    int links = 0;
    while (!todo.empty()) {
      const std::string name = std::move(todo.front());
      todo.pop_front();
      if (name == ".") continue;
      int error = 0;
      const std::optional<EntryStatus> status = status_of(current_.get(), name.c_str(), &error);
      if (!status) return failed(error);
      const std::string path_here = name == ".." ? parent_of(where_) : joined(where_, name);
      // From the entry stepped through last: a folder, or the link whose target this is.
      if (transitions_count() && is_unsafe_transition(previous_.owner, status->owner))
        return unsafe(previous_path_, previous_, path_here, *status);
      if (std::optional<HostFolderWalk> refused = distrusted(*status, path_here))
        return std::move(*refused);
      if (status->is_link()) {
        if (++links > kMaxLinks) return failed(ELOOP);
        std::string target;
        if (!read_link(name, target)) return failed(errno_);
        if (target.empty()) return failed(ENOENT);
        // A relative target goes on from the folder that holds the link, but the next step
        // is a step out of the link: its owner is the one that counts.
        previous_ = *status;
        previous_path_ = path_here;
        if (target.front() == '/') {
          // An absolute target begins again at the top, and that step is checked too.
          const EntryStatus link = *status;
          if (!start_at_top()) return failed(errno_);
          if (transitions_count() && is_unsafe_transition(link.owner, previous_.owner))
            return unsafe(path_here, link, "/", previous_);
        }
        push_components(todo, target);
        continue;
      }
      if (!status->is_directory()) {
        if (distrust_ && todo.empty() && status->is_regular()) return opened_file(name, *status);
        return failed(ENOTDIR);
      }
      UniqueFd next(
          host_openat(current_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // ELOOP: the folder was replaced by a link since the look. That is no absence: what
      // stands there now was never looked at.
      if (!next.valid()) return failed(errno);
      const std::optional<EntryStatus> opened = status_of(next.get(), "", &error);
      if (!opened) return failed(error);
      // Swapped between the look and the open: what was checked is not what was opened,
      // and nobody can say what stands there (EAGAIN: look again, on the next run).
      if (!opened->same_entry(*status)) return failed(EAGAIN);
      current_ = std::move(next);
      previous_ = *opened;
      where_ = path_here;
      previous_path_ = path_here;
    }
    HostFolderWalk result;
    result.fd = UniqueFd(host_openat(current_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!result.fd.valid()) return failed(errno);
    int error = 0;
    const std::optional<EntryStatus> status = status_of(result.fd.get(), "", &error);
    if (!status) return failed(error);
    if (!status->same_entry(previous_)) return failed(EAGAIN);
    result.outcome = HostFolderWalk::Outcome::kOpened;
    result.status = *status;
    result.resolved = where_;
    return result;
  }

 private:
  // A walk that trusts only some owners asks that of every entry instead: a step from the
  // runner's own link into root's files leads the runner nowhere it could not go itself.
  bool transitions_count() const { return distrust_ == nullptr; }

  bool start_at_top() {
    current_ = UniqueFd(host_openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current_.valid()) {
      errno_ = errno;
      return false;
    }
    int error = 0;
    const std::optional<EntryStatus> status = status_of(current_.get(), "", &error);
    if (!status) {
      errno_ = error;
      return false;
    }
    previous_ = *status;
    where_ = "/";
    previous_path_ = "/";
    return true;
  }

  // The walk's end at the regular file `name` of the current folder, opened with O_PATH.
  HostFolderWalk opened_file(const std::string& name, const EntryStatus& seen) {
    HostFolderWalk result;
    result.fd =
        UniqueFd(host_openat(current_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!result.fd.valid()) return failed(errno);
    int error = 0;
    const std::optional<EntryStatus> status = status_of(result.fd.get(), "", &error);
    if (!status) return failed(error);
    if (!status->same_entry(seen)) return failed(EAGAIN);
    result.outcome = HostFolderWalk::Outcome::kOpened;
    result.status = *status;
    result.resolved = joined(where_, name);
    return result;
  }

  std::optional<HostFolderWalk> distrusted(const EntryStatus& status, const std::string& path) {
    if (!distrust_) return std::nullopt;
    std::optional<std::string> why = (*distrust_)(status, path);
    if (!why) return std::nullopt;
    HostFolderWalk result;
    result.outcome = HostFolderWalk::Outcome::kUntrusted;
    result.host_errno = EPERM;
    result.why = std::move(*why);
    return result;
  }

  bool read_link(const std::string& name, std::string& target) {
    char buffer[PATH_MAX];
    const ssize_t length = host_readlinkat(current_.get(), name.c_str(), buffer, sizeof buffer);
    if (length < 0) {
      errno_ = errno;
      return false;
    }
    if (static_cast<std::size_t>(length) >= sizeof buffer) {
      errno_ = ENAMETOOLONG;
      return false;
    }
    target.assign(buffer, static_cast<std::size_t>(length));
    return true;
  }

  static HostFolderWalk failed(int error) {
    HostFolderWalk result;
    result.host_errno = error;
    result.outcome = error == ENOENT || error == ENOTDIR ? HostFolderWalk::Outcome::kAbsent
                                                         : HostFolderWalk::Outcome::kHostError;
    return result;
  }

  static HostFolderWalk unsafe(const std::string& from_path, const EntryStatus& from,
                               const std::string& to_path, const EntryStatus& to) {
    HostFolderWalk result;
    result.outcome = HostFolderWalk::Outcome::kUnsafe;
    result.host_errno = ENOLINK;
    result.why = std::string(kUnsafeWayReason) + from_path + " (" + entry_owner_text(from) +
                 ") into " + to_path + " (" + entry_owner_text(to) +
                 "): another user's folder or link never leads a run into files that user "
                 "does not own";
    return result;
  }

  const EntryDistrust* distrust_;
  UniqueFd current_;
  // The entry stepped through last (a folder, or a link), and its path.
  EntryStatus previous_;
  std::string previous_path_ = "/";
  std::string where_ = "/";  // the folder open at current_
  int errno_ = 0;
};

}  // namespace

std::string entry_owner_text(const EntryStatus& status) {
  const char* kind = status.is_link()        ? "a link"
                     : status.is_directory() ? "a folder"
                     : status.is_regular()   ? "a file"
                                             : "an entry";
  return std::string(kind) + " of user " + std::to_string(status.owner);
}

HostFolderWalk open_host_folder(std::string_view path) { return Walk().run(path); }

HostFolderWalk walk_host_path(std::string_view path, const EntryDistrust& distrust) {
  return Walk(&distrust).run(path);
}

}  // namespace cw
