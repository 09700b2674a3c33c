// The entries of one host directory, each under its DOS name: the one place where the
// naming rule for a whole directory (plain names, case twins, aliases, ambiguity) is kept.
//
// Built from one read of the directory. A plain 8.3 name is its own DOS name, upper-cased,
// unless a case twin shares it; every other entry goes by its alias, and the entries whose
// first aliases collide go by their second ones. A DOS name that two entries still share
// (both hashes collide) is ambiguous: looking it up finds nothing, because picking one of
// them could let a newcomer take over an older entry's name.
//
// A directory may hold a million entries, so the index keeps per entry only its host name
// and a byte of flags (EntryArena) plus a slot of a hash table keyed by the DOS name; a
// DOS name is worked out again from the host name when it is needed (dos_name.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/entry_arena.h"
#include "platform/entry_kind.h"

namespace cw {

// One entry as the index hands it out.
struct IndexedEntry {
  std::string host_name;
  std::string dos_name;
  EntryKind kind = EntryKind::kFile;
  bool hidden = false;     // host name begins with "."
  bool ambiguous = false;  // another entry has the same DOS name
  bool removed = false;    // deleted by this process since the index was read

  // A copy that belongs to no index: marking it removed changes nothing.
  IndexedEntry detached() const {
    IndexedEntry copy = *this;
    copy.handle_ = EntryArena::kNoHandle;
    return copy;
  }

 private:
  friend class DirectoryIndex;
  EntryArena::Handle handle_ = EntryArena::kNoHandle;
};

class DirectoryIndex {
 public:
  class Range;

  // Which host names to keep; an empty filter keeps all.
  using NameFilter = std::function<bool(std::string_view host_name)>;

  // Reads the directory open at `dir_fd` (not consumed). Raises by errno on failure. With
  // `keep`, only the names it accepts are indexed; the caller must keep every name that can
  // bear the DOS names it looks for, with their case twins, for the answers to be those of
  // the whole directory.
  static DirectoryIndex read(int dir_fd, const NameFilter& keep = {});
  // The names of a directory that holds `host_names` (all files), without reading any.
  static DirectoryIndex of_names(const std::vector<std::string>& host_names);

  // The entry whose DOS name equals `dos_name` (compared without regard to letter case),
  // or nullptr when there is none, it is ambiguous, or it was removed. Finding the same
  // entry again gives the same object. It stays valid while the index lives, up to
  // mark_removed() of that entry: the index then reuses it for the next entry found.
  const IndexedEntry* find(std::string_view dos_name) const;
  // Every entry in directory order, removed ones included (check `removed`), each made
  // when the iteration reaches it.
  Range entries() const;
  // Calls visit(host_name, dos_name, entry) for every entry in directory order without
  // making copies: the host name stays valid while the index lives, the DOS name only
  // during the call; `entry` has everything but the two names filled in.
  template <typename Visit>
  void visit_entries(Visit visit) const;
  void mark_removed(const IndexedEntry& entry);

 private:
  // The DOS name of the entry at `handle` into `out` (12 bytes); returns its length.
  std::size_t dos_name_of(EntryArena::Handle handle, char* out) const;
  IndexedEntry make_entry(EntryArena::Handle handle) const;
  // The entry's kind and flags, without its names.
  IndexedEntry describe(EntryArena::Handle handle) const;
  // Gives every entry of the arena its DOS name and marks the ambiguous ones.
  void name_entries();
  // Adds every entry's key to the table, marking `shared_flag` on entries whose key another
  // entry has too. `key_of` writes an entry's key into 12 bytes and returns its length, or
  // 0 for an entry that has none.
  template <typename KeyOf>
  void add_keys(KeyOf key_of, std::uint8_t shared_flag);
  std::size_t slot_of(std::string_view key) const;

  EntryArena arena_;
  std::vector<EntryArena::Handle> slots_;  // open addressing, linear probing
  // The entries find() handed out and not yet removed, and the spare ones to reuse.
  mutable std::deque<IndexedEntry> resolved_;
  mutable std::unordered_map<EntryArena::Handle, IndexedEntry*> resolved_by_handle_;
  mutable std::vector<IndexedEntry*> spare_;
};

class DirectoryIndex::Range {
 public:
  class Iterator {
   public:
    using value_type = IndexedEntry;
    using difference_type = std::ptrdiff_t;
    Iterator(const DirectoryIndex* index, EntryArena::Handle handle)
        : index_(index), handle_(handle) {}
    IndexedEntry operator*() const { return index_->make_entry(handle_); }
    Iterator& operator++() {
      handle_ = index_->arena_.next(handle_);
      return *this;
    }
    bool operator==(const Iterator& other) const { return handle_ == other.handle_; }

   private:
    const DirectoryIndex* index_;
    EntryArena::Handle handle_;
  };

  explicit Range(const DirectoryIndex& index) : index_(index) {}
  Iterator begin() const { return {&index_, index_.arena_.first()}; }
  Iterator end() const { return {&index_, EntryArena::kNoHandle}; }
  std::size_t size() const { return index_.arena_.size(); }

 private:
  const DirectoryIndex& index_;
};

inline DirectoryIndex::Range DirectoryIndex::entries() const { return Range(*this); }

template <typename Visit>
void DirectoryIndex::visit_entries(Visit visit) const {
  char dos[12];
  for (EntryArena::Handle handle = arena_.first(); handle != EntryArena::kNoHandle;
       handle = arena_.next(handle)) {
    IndexedEntry entry = describe(handle);
    visit(arena_.name(handle), std::string_view(dos, dos_name_of(handle, dos)), entry);
  }
}

// The DOS name of each of `host_names`, as in a directory holding exactly these entries,
// in the same order, and whether it is ambiguous (shared with another entry).
struct DosNaming {
  std::string dos_name;
  bool ambiguous = false;
  friend bool operator==(const DosNaming&, const DosNaming&) = default;
};
std::vector<DosNaming> dos_names_of(const std::vector<std::string>& host_names);

}  // namespace cw
