#include "safety/directory_census.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>

#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "host/directory_reader.h"
#include "host/entry_status.h"
#include "host/host_calls.h"
#include "host/unique_fd.h"

namespace cw {
namespace {

// A directory on the way down, and its subdirectories still to look at.
struct Frame {
  ino_t inode = 0;
  std::vector<std::string> pending;
};

class CensusWalk {
 public:
  CensusWalk(dev_t device, const timespec& moment) : device_(device), moment_(moment) {}

  DirectoryCensus take(int folder_fd) {
    current_ = UniqueFd(host_openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::optional<EntryStatus> top =
        current_.valid() ? status_of(current_.get(), "") : std::nullopt;
    if (!top) return give_up();
    frames_.push_back(Frame{top->inode, {}});
    if (!has_no_subdirectories(*top) && !read_subdirectories(frames_.back())) return give_up();
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.pending.empty()) {
        if (!climb()) break;
        continue;
      }
      const std::string name = std::move(frame.pending.back());
      frame.pending.pop_back();
      look_at(name);
      if (census_.known.size() >= KnownDirectories::kMost) {
        census_.complete = false;
        break;
      }
    }
    census_.known.seal();
    return std::move(census_);
  }

 private:
  DirectoryCensus give_up() {
    census_.complete = false;
    census_.known.seal();
    return std::move(census_);
  }

  // Notes the subdirectories that the directory open at current_ holds. What the host tells
  // as a file is never looked at again; an entry of unknown type is asked when it is opened.
  bool read_subdirectories(Frame& frame) {
    try {
      DirectoryReader reader(current_.get());
      while (const dirent64* found = reader.next())
        if (found->d_type == DT_DIR || found->d_type == DT_UNKNOWN)
          frame.pending.emplace_back(found->d_name);
      return true;
    } catch (const DosError&) {
      return false;
    }
  }

  // A directory's link count is 2 and its subdirectories' ".." entries: 2 says it has none.
  // File systems that do not count so (1, or a count past their limit) are read.
  static bool has_no_subdirectories(const EntryStatus& directory) { return directory.links == 2; }

  void look_at(const std::string& name) {
    // A status call first: files, links and mount points are no directories of the trees,
    // and a directory without subdirectories is known by its status alone.
    int error = 0;
    const std::optional<EntryStatus> seen = status_of(current_.get(), name.c_str(), &error);
    if (!seen) {
      if (error != ENOENT) census_.complete = false;
      return;
    }
    if (!may_enter(*seen, device_) || changed_since_moment(*seen)) return;
    if (has_no_subdirectories(*seen)) {
      census_.known.add(seen->inode);
      return;
    }
    OpenedSubdirectory opened = open_subdirectory(current_.get(), device_, name.c_str());
    if (!opened.opened()) {
      // Files, links and mount points are no directories of the trees; a refusal of the
      // host leaves one unknown.
      if (opened.refusal == SubdirectoryRefusal::kHostError ||
          opened.refusal == SubdirectoryRefusal::kChanged)
        census_.complete = false;
      return;
    }
    Frame frame{opened.status.inode, {}};
    UniqueFd above = std::exchange(current_, std::move(opened.fd));
    const bool read = read_subdirectories(frame);
    const std::optional<EntryStatus> after = status_of(current_.get(), "");
    if (!read || !after || after->inode != frame.inode || changed_since_moment(*after)) {
      if (!read || !after) census_.complete = false;
      current_ = std::move(above);  // left out, and nothing below it is looked at
      return;
    }
    census_.known.add(frame.inode);
    frames_.push_back(std::move(frame));
  }

  // A directory made since has changed since too: its status time is at least its birth.
  bool changed_since_moment(const EntryStatus& status) const {
    return status.changed_at_or_after(moment_);
  }

  // Back to the directory above, which must be the one the walk came down from.
  bool climb() {
    frames_.pop_back();
    if (frames_.empty()) return false;
    UniqueFd up(host_openat(current_.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const std::optional<EntryStatus> st = up.valid() ? status_of(up.get(), "") : std::nullopt;
    if (!st || st->inode != frames_.back().inode || st->device != device_) {
      census_.complete = false;  // moved meanwhile: what is known so far stays known
      return false;
    }
    current_ = std::move(up);
    return true;
  }

  const dev_t device_;
  const timespec moment_;
  UniqueFd current_;
  std::vector<Frame> frames_;
  DirectoryCensus census_;
};

}  // namespace

DirectoryCensus take_directory_census(int folder_fd, dev_t device, const timespec& moment) {
  try {
    return CensusWalk(device, moment).take(folder_fd);
  } catch (const std::bad_alloc&) {
    return DirectoryCensus{KnownDirectories{}, false};  // nothing known: every directory stays
  }
}

}  // namespace cw
