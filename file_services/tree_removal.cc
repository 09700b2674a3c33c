#include "file_services/tree_removal.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "host/directory_reader.h"
#include "host/entry_status.h"
#include "host/termination.h"
#include "host/unique_fd.h"
#include "safety/deletion_rule.h"

namespace cw {
namespace {

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identity_of(const EntryStatus& st) { return {st.device, st.inode}; }

// A directory on the way down from the top.
struct Frame {
  Identity identity;
  std::string name;                  // its name in the directory above
  std::vector<std::string> pending;  // subdirectories still to enter
  std::vector<Identity> given_up;    // entries that stay: never retried
  int scans = 0;
  bool unlinked_while_reading = false;
};

// Entries unlinked while the directory is read may make readdir skip others, so a
// directory is read again while its last reading unlinked something, up to this often.
constexpr int kMaxScans = 3;

class TreeRemover {
 public:
  TreeRemover(int top_parent_fd, dev_t device, const TreeRemovalRules& rules)
      : top_parent_fd_(top_parent_fd),
        device_(device),
        rules_(rules),
        hook_(rules.before_entering) {}

  RemovalOutcome run(std::string_view name) {
    enter(top_parent_fd_, std::string(name), nullptr);
    while (!frames_.empty()) {
      // A termination request stops the walk between two entries: the tree stays partly
      // removed, and every entry is either gone or whole.
      if (termination_requested()) return RemovalOutcome::kInterrupted;
      Frame& frame = frames_.back();
      if (!frame.pending.empty()) {
        std::string child = std::move(frame.pending.back());
        frame.pending.pop_back();
        enter(current_.get(), std::move(child), &frame);
      } else if (frame.unlinked_while_reading && frame.scans < kMaxScans) {
        scan(frame);
      } else if (!leave()) {
        return RemovalOutcome::kStopped;
      }
    }
    return incomplete_ ? RemovalOutcome::kIncomplete : RemovalOutcome::kRemoved;
  }

 private:
  // Enters the subdirectory `name` of `from_fd` and reads it. `above` is the frame of
  // `from_fd`, or nullptr for the top's parent.
  void enter(int from_fd, std::string name, Frame* above) {
    OpenedSubdirectory opened = open_subdirectory(from_fd, device_, name.c_str(), [&] {
      if (hook_) hook_(name);
    });
    const bool top = above == nullptr;
    switch (opened.refusal) {
      case SubdirectoryRefusal::kNone:
        break;
      case SubdirectoryRefusal::kMissing:
        return;  // gone meanwhile: nothing left to remove
      case SubdirectoryRefusal::kNotDirectory:
        if (top && rules_.directory_only)
          incomplete_ = true;  // named as a directory: anything else is left alone
        else
          unlink_entry(from_fd, name, opened.status, above);
        return;
      case SubdirectoryRefusal::kOtherFileSystem:
        keep_where_it_is(name, opened.status, above);  // a mount point: never entered
        return;
      case SubdirectoryRefusal::kChanged: {
        // Swapped since it was seen: a link or a file that took its place is removed as
        // that entry itself, never what a link points to; another directory is left.
        const std::optional<EntryStatus> now = status_of(from_fd, name.c_str());
        if (now && !now->is_directory() && !(top && rules_.directory_only))
          unlink_entry(from_fd, name, *now, above);
        else if (now)
          give_up(identity_of(*now), above);
        return;
      }
      case SubdirectoryRefusal::kHostError:
        incomplete_ = true;
        return;
    }
    // Born after the listing: kept whole, and so are the folders above it.
    if (keep_where_it_is(name, opened.status, above)) return;
    frames_.push_back(Frame{identity_of(opened.status), std::move(name), {}, {}, 0, false});
    current_ = std::move(opened.fd);
    scan(frames_.back());
  }

  // Asks the deletion rule about an entry of the directory being worked on; when it keeps
  // the entry, says why and never tries that entry again. True when it is kept.
  bool keep_where_it_is(const std::string& name, const EntryStatus& st, Frame* owner) {
    const Decision decision = decide(st, EntryPlace::kInsideTree, device_, rules_.newcomers);
    if (decision.deletes) return false;
    tell_kept(name, owner, decision.why);
    give_up(identity_of(st), owner);
    return true;
  }

  // The host path of `name` in the directory being worked on (`owner` its frame, or null
  // for the directory that holds the tree).
  std::string path_of(std::string_view name, const Frame* owner) const {
    std::string path = rules_.parent_path;
    if (owner) {
      for (const Frame& frame : frames_) {
        path += "/" + frame.name;
        if (&frame == owner) break;
      }
    }
    return path + "/" + std::string(name);
  }
  void tell_kept(std::string_view name, const Frame* owner, std::string_view why) const {
    if (rules_.events) rules_.events->kept(path_of(name, owner), why);
  }

  void unlink_entry(int dir_fd, const std::string& name, const EntryStatus& st, Frame* owner) {
    if (keep_where_it_is(name, st, owner)) return;
    if (unlinkat(dir_fd, name.c_str(), 0) == 0) {
      if (owner) owner->unlinked_while_reading = true;
      if (st.is_regular()) bytes_freed_ += st.size;
    } else if (errno != ENOENT) {
      tell_kept(name, owner, std::string("the host refused: ") + std::strerror(errno));
      give_up(identity_of(st), owner);
    }
  }

  void give_up(Identity identity, Frame* owner) {
    incomplete_ = true;
    if (owner) owner->given_up.push_back(identity);
  }

  bool given_up(const Frame& frame, Identity identity) const {
    return std::find(frame.given_up.begin(), frame.given_up.end(), identity) !=
           frame.given_up.end();
  }

  // Reads the current directory: unlinks what is not a directory, and notes the
  // subdirectories to enter.
  void scan(Frame& frame) {
    ++frame.scans;
    frame.unlinked_while_reading = false;
    try {
      DirectoryReader reader(current_.get());
      while (const dirent64* found = reader.next()) {
        const std::optional<EntryStatus> st = status_of(current_.get(), found->d_name);
        if (!st || given_up(frame, identity_of(*st))) continue;
        // A newcomer is kept where it is dealt with: by unlink_entry, or by enter.
        if (st->is_directory())
          frame.pending.emplace_back(found->d_name);
        else
          unlink_entry(current_.get(), found->d_name, *st, &frame);
      }
    } catch (const DosError&) {
      incomplete_ = true;  // what was read so far is dealt with; the rest stays
    }
  }

  // Climbs from the finished directory to the one above and removes it there. False when
  // the directory above is no longer the one it was entered from.
  bool leave() {
    Frame finished = std::move(frames_.back());
    frames_.pop_back();
    int above_fd = top_parent_fd_;
    if (!frames_.empty()) {
      UniqueFd up(openat(current_.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      const std::optional<EntryStatus> st = up.valid() ? status_of(up.get(), "") : std::nullopt;
      if (!st || identity_of(*st) != frames_.back().identity) {
        incomplete_ = true;
        return false;
      }
      current_ = std::move(up);
      above_fd = current_.get();
    } else {
      current_.reset();
    }
    remove_empty(above_fd, finished);
    return true;
  }

  void remove_empty(int above_fd, const Frame& finished) {
    Frame* owner = frames_.empty() ? nullptr : &frames_.back();
    // Only the directory that was emptied is removed, not one that took its name.
    const std::optional<EntryStatus> st = status_of(above_fd, finished.name.c_str());
    if (!st || identity_of(*st) != finished.identity) {
      incomplete_ = true;
      return;
    }
    // Whether it is a newcomer was asked when it was entered: emptying it has changed its
    // status-change time since, and its identity shows that it is the same directory.
    if (unlinkat(above_fd, finished.name.c_str(), AT_REMOVEDIR) != 0)
      give_up(finished.identity, owner);
  }

  const int top_parent_fd_;
  const dev_t device_;
  const TreeRemovalRules& rules_;
  const EnterHook& hook_;
  UniqueFd current_;
  std::vector<Frame> frames_;
  bool incomplete_ = false;
  std::uint64_t bytes_freed_ = 0;

 public:
  std::uint64_t bytes_freed() const { return bytes_freed_; }
};

}  // namespace

RemovalOutcome remove_directory_tree(int parent_fd, dev_t device, std::string_view name,
                                     const TreeRemovalRules& rules) {
  TreeRemover remover(parent_fd, device, rules);
  const RemovalOutcome outcome = remover.run(name);
  if (!rules.events) return outcome;
  if (outcome == RemovalOutcome::kRemoved)
    rules.events->deleted(rules.parent_path + "/" + std::string(name) + "/", remover.bytes_freed());
  else if (remover.bytes_freed() > 0)
    rules.events->freed(remover.bytes_freed());
  return outcome;
}

}  // namespace cw
