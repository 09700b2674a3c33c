#include "file_services/tree_removal.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dos/dos_error.h"
#include "host/descriptor_room.h"
#include "host/directory_reader.h"
#include "host/entry_status.h"
#include "host/termination.h"
#include "host/unique_fd.h"
#include "host/work_pool.h"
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

// A walk holds one directory open, and a second one for a moment while it reads, enters or
// climbs.
constexpr std::size_t kDescriptorsPerWalk = 2;
// Left to the rest of the process while walks go side by side: the walks' own descriptor
// of the top directory, the top walk's next reading of it, and room to spare.
constexpr std::size_t kDescriptorsHeldBack = 4;
// Beyond this many, more walks mostly wait on the same disk and the same folder locks.
constexpr unsigned kMostThreads = 8;

// How many walks may go side by side now.
unsigned walks_side_by_side(unsigned asked) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  const unsigned wanted = asked ? asked : std::min(processors, kMostThreads);
  const std::size_t room = free_descriptors();
  const std::size_t by_room =
      room > kDescriptorsHeldBack ? (room - kDescriptorsHeldBack) / kDescriptorsPerWalk : 0;
  return static_cast<unsigned>(std::min<std::size_t>(wanted, by_room));
}

// What the walk of one subdirectory of the top directory tells the top walk when it ends.
struct SubtreeResult {
  RemovalOutcome outcome = RemovalOutcome::kRemoved;
  std::uint64_t bytes_freed = 0;
  std::vector<Identity> given_up;  // entries of the top directory that stay
  bool unlinked = false;           // it unlinked an entry of the top directory
};

class SubtreeWalks;

class TreeRemover {
 public:
  TreeRemover(int top_parent_fd, dev_t device, const TreeRemovalRules& rules,
              std::atomic<bool>& stopped)
      : top_parent_fd_(top_parent_fd),
        device_(device),
        rules_(rules),
        hook_(rules.before_entering),
        stopped_(stopped) {}
  ~TreeRemover();

  // Removes the tree `name` of the directory open at the top parent's descriptor.
  RemovalOutcome run(std::string_view name);
  // Removes the subdirectory `name` of `top`, the top directory, which another walk has
  // entered and whose descriptor this walk was given as its top parent's. This walk climbs
  // back to `top` as it climbs anywhere, and leaves `top` itself alone.
  SubtreeResult run_below(const Frame& top, std::string name);

  std::uint64_t bytes_freed() const { return bytes_freed_; }

 private:
  // Enters `name` of the top parent (`above` its frame, or nullptr) and walks until only
  // `floor_` frames are left.
  RemovalOutcome walk(std::string name, Frame* above) {
    enter(top_parent_fd_, std::move(name), above);
    while (frames_.size() > floor_) {
      // A termination request, or another walk that found the tree changed, stops the walk
      // between two entries: the tree stays partly removed, every entry gone or whole.
      if (stopped_) return RemovalOutcome::kStopped;
      if (termination_requested()) return RemovalOutcome::kInterrupted;
      Frame& frame = frames_.back();
      if (!frame.pending.empty()) {
        std::string child = std::move(frame.pending.back());
        frame.pending.pop_back();
        if (!hand_off(frame, child)) enter(current_.get(), std::move(child), &frame);
      } else if (handed_off_) {
        take_results(frame);
      } else if (!leave()) {
        stopped_ = true;
        return RemovalOutcome::kStopped;
      }
    }
    return incomplete_ ? RemovalOutcome::kIncomplete : RemovalOutcome::kRemoved;
  }

  // Gives the subdirectory `name` of the top directory (`frame`) a walk of its own, when the
  // top directory has more than one to remove and threads are to be had. False when this
  // walk is to enter it itself.
  bool hand_off(const Frame& frame, const std::string& name);
  // Waits for the walks handed the top directory's subdirectories, and takes in what they
  // found: the top directory is read again or removed only after that.
  void take_results(Frame& frame);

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
    const Decision decision =
        decide(st, EntryPlace::kInsideTree, device_, rules_.newcomers, rules_.held.get());
    if (decision.deletes) return false;
    tell_kept(name, owner, decision.reason, decision.why);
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
  void tell_kept(std::string_view name, const Frame* owner, KeepReason reason,
                 std::string_view why) const {
    if (rules_.events) rules_.events->kept(path_of(name, owner), reason, why);
  }

  void unlink_entry(int dir_fd, const std::string& name, const EntryStatus& st, Frame* owner) {
    if (keep_where_it_is(name, st, owner)) return;
    if (unlinkat(dir_fd, name.c_str(), 0) == 0) {
      if (owner) owner->unlinked_while_reading = true;
      bytes_freed_ += st.freed_by_unlink();
    } else if (errno != ENOENT) {
      tell_kept(name, owner, KeepReason::kRefusedByHost,
                std::string("the host refused: ") + std::strerror(errno));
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
    const bool again = frame.scans > 0;
    ++frame.scans;
    frame.unlinked_while_reading = false;
    try {
      // The walk's own descriptor, read from its first entry: it is read nowhere else.
      DirectoryReader reader(current_.get(), DirectoryReader::OnItsOwnPosition{});
      if (again) reader.rewind();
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

  // Climbs from the finished directory to the one above and removes it there. A directory
  // that still holds entries after its reading unlinked some (readdir may pass over
  // entries while others are unlinked) is entered and read again, up to kMaxScans readings
  // in all: a directory emptied by its first reading is never read twice. False when the
  // directory above is no longer the one it was entered from.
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
    Frame* owner = frames_.empty() ? nullptr : &frames_.back();
    if (!remove_empty(above_fd, finished, owner)) {
      const bool read_again = finished.unlinked_while_reading && finished.scans < kMaxScans;
      if (!read_again || !enter_again(above_fd, finished)) give_up(finished.identity, owner);
    }
    return true;
  }

  // Removes the finished directory from the one above (`owner` its frame, or null). False
  // when it is still there and not empty; true when it went, when the host refused (it
  // stays, given up), or when it is not the directory that was emptied.
  bool remove_empty(int above_fd, const Frame& finished, Frame* owner) {
    // Only the directory that was emptied is removed, not one that took its name.
    const std::optional<EntryStatus> st = status_of(above_fd, finished.name.c_str());
    if (!st || identity_of(*st) != finished.identity) {
      incomplete_ = true;
      return true;
    }
    // Whether it is a newcomer was asked when it was entered: emptying it has changed its
    // status-change time since, and its identity shows that it is the same directory.
    if (unlinkat(above_fd, finished.name.c_str(), AT_REMOVEDIR) == 0) return true;
    if (errno == ENOTEMPTY || errno == EEXIST) return false;
    give_up(finished.identity, owner);
    return true;
  }

  // Enters the finished directory once more, when it is still the one that was entered
  // (decided about then), and reads it again. False when it cannot be.
  bool enter_again(int above_fd, Frame& finished) {
    OpenedSubdirectory opened = open_subdirectory(above_fd, device_, finished.name.c_str(), [&] {
      if (hook_) hook_(finished.name);
    });
    if (!opened.opened() || identity_of(opened.status) != finished.identity) return false;
    frames_.push_back(std::move(finished));
    current_ = std::move(opened.fd);
    scan(frames_.back());
    return true;
  }

  const int top_parent_fd_;
  const dev_t device_;
  const TreeRemovalRules& rules_;
  const EnterHook& hook_;
  std::atomic<bool>& stopped_;  // shared by every walk of the removal
  std::size_t floor_ = 0;       // frames that are not this walk's to leave
  UniqueFd current_;
  std::vector<Frame> frames_;
  bool incomplete_ = false;
  std::uint64_t bytes_freed_ = 0;
  std::unique_ptr<SubtreeWalks> subtrees_;  // once the top directory's subdirectories are shared
  bool no_subtree_walks_ = false;           // threads were asked for and none are to be had
  bool handed_off_ = false;                 // walks were handed subdirectories since the last wait
};

// The walks that remove the top directory's subdirectories side by side, one walk each.
class SubtreeWalks {
 public:
  // Null when fewer than two walks can go side by side, or no descriptor is left for the
  // walks' copy of the top directory's.
  static std::unique_ptr<SubtreeWalks> start(int top_fd, const Frame& top, dev_t device,
                                             const TreeRemovalRules& rules,
                                             std::atomic<bool>& stopped) {
    if (rules.threads == 1) return nullptr;
    const unsigned threads = walks_side_by_side(rules.threads);
    if (threads < 2) return nullptr;
    // A descriptor of the same open directory, never a lookup by name: the top walk's own
    // descriptor moves on as it reads the top directory again.
    UniqueFd own(fcntl(top_fd, F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) return nullptr;
    return std::unique_ptr<SubtreeWalks>(
        new SubtreeWalks(std::move(own), top, device, rules, stopped, threads));
  }

  // False when no thread could take it: the caller walks it.
  bool add(const std::string& name) {
    return pool_.submit([this, name] {
      SubtreeResult result = walk_one(name);
      const std::lock_guard<std::mutex> lock(mutex_);
      results_.push_back(std::move(result));
    });
  }

  // What every walk handed a subdirectory so far found, once all of them have ended.
  std::vector<SubtreeResult> gather() {
    pool_.wait();
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(results_, {});
  }

 private:
  SubtreeWalks(UniqueFd top_fd, const Frame& top, dev_t device, const TreeRemovalRules& rules,
               std::atomic<bool>& stopped, unsigned threads)
      : top_fd_(std::move(top_fd)),
        top_{top.identity, top.name, {}, {}, 0, false},
        device_(device),
        rules_(rules),
        stopped_(stopped),
        pool_(threads) {}

  SubtreeResult walk_one(const std::string& name) {
    try {
      TreeRemover walker(top_fd_.get(), device_, rules_, stopped_);
      return walker.run_below(top_, name);
    } catch (...) {
      // No memory for the walk: what it reached is dealt with, the rest stays.
      return SubtreeResult{RemovalOutcome::kIncomplete, 0, {}, false};
    }
  }

  const UniqueFd top_fd_;
  const Frame top_;
  const dev_t device_;
  const TreeRemovalRules& rules_;
  std::atomic<bool>& stopped_;
  std::mutex mutex_;
  std::vector<SubtreeResult> results_;
  WorkPool pool_;  // last: its threads end before what they use goes
};

TreeRemover::~TreeRemover() = default;

RemovalOutcome TreeRemover::run(std::string_view name) {
  const RemovalOutcome outcome = walk(std::string(name), nullptr);
  // Every walk has ended before the removal says how it went.
  if (subtrees_) {
    for (const SubtreeResult& result : subtrees_->gather()) bytes_freed_ += result.bytes_freed;
    subtrees_.reset();
  }
  return outcome;
}

SubtreeResult TreeRemover::run_below(const Frame& top, std::string name) {
  frames_.push_back(Frame{top.identity, top.name, {}, {}, 0, false});
  floor_ = 1;
  SubtreeResult result;
  if (stopped_)
    result.outcome = RemovalOutcome::kStopped;
  else if (termination_requested())
    result.outcome = RemovalOutcome::kInterrupted;
  else
    result.outcome = walk(std::move(name), &frames_.front());
  result.bytes_freed = bytes_freed_;
  result.given_up = std::move(frames_.front().given_up);
  result.unlinked = frames_.front().unlinked_while_reading;
  return result;
}

bool TreeRemover::hand_off(const Frame& frame, const std::string& name) {
  if (floor_ != 0 || frames_.size() != 1) return false;  // only the top's own subdirectories
  if (!subtrees_) {
    // One subdirectory gains nothing from a thread of its own.
    if (no_subtree_walks_ || frame.pending.empty()) return false;
    subtrees_ = SubtreeWalks::start(current_.get(), frame, device_, rules_, stopped_);
    if (!subtrees_) {
      no_subtree_walks_ = true;
      return false;
    }
  }
  if (!subtrees_->add(name)) return false;
  handed_off_ = true;
  return true;
}

void TreeRemover::take_results(Frame& frame) {
  handed_off_ = false;
  for (SubtreeResult& result : subtrees_->gather()) {
    bytes_freed_ += result.bytes_freed;
    frame.given_up.insert(frame.given_up.end(), result.given_up.begin(), result.given_up.end());
    if (result.unlinked) frame.unlinked_while_reading = true;
    if (result.outcome != RemovalOutcome::kRemoved) incomplete_ = true;
  }
}

// Passes the calls of walks side by side on to the watcher one at a time.
class SerializedEvents : public FileEvents {
 public:
  SerializedEvents(FileEvents& events, std::mutex& mutex) : events_(events), mutex_(mutex) {}
  void deleted(std::string_view host_path, std::uint64_t bytes) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.deleted(host_path, bytes);
  }
  void kept(std::string_view host_path, KeepReason reason, std::string_view why) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.kept(host_path, reason, why);
  }
  void freed(std::uint64_t bytes) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.freed(bytes);
  }

 private:
  FileEvents& events_;
  std::mutex& mutex_;
};

}  // namespace

RemovalOutcome remove_directory_tree(int parent_fd, dev_t device, std::string_view name,
                                     const TreeRemovalRules& rules) {
  // The watcher and the hook are called by every walk, each call under one lock.
  std::mutex calls;
  std::optional<SerializedEvents> serialized;
  TreeRemovalRules shared = rules;
  if (rules.events) shared.events = &serialized.emplace(*rules.events, calls);
  if (rules.before_entering) {
    shared.before_entering = [&calls, &rules](std::string_view host_name) {
      const std::lock_guard<std::mutex> lock(calls);
      rules.before_entering(host_name);
    };
  }
  std::atomic<bool> stopped{false};
  TreeRemover remover(parent_fd, device, shared, stopped);
  const RemovalOutcome outcome = remover.run(name);
  if (!rules.events) return outcome;
  if (outcome == RemovalOutcome::kRemoved)
    rules.events->deleted(rules.parent_path + "/" + std::string(name) + "/", remover.bytes_freed());
  else if (remover.bytes_freed() > 0)
    rules.events->freed(remover.bytes_freed());
  return outcome;
}

}  // namespace cw
