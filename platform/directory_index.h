// The entries of one host directory, each under its DOS name.
//
// Built from one read of the directory. A DOS name that two entries share (case twins
// are given aliases, so only a hash collision does this) is ambiguous: looking it up
// finds nothing, because picking one of them could let a newcomer take over an older
// entry's name.
//
// A directory may hold a million entries, so the index keeps per entry only its host name
// and a byte of flags (EntryArena) plus a slot of a hash table keyed by the DOS name; a
// DOS name is worked out again from the host name when it is needed (dos_name.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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

 private:
  friend class DirectoryIndex;
  EntryArena::Handle handle_ = EntryArena::kNoHandle;
};

class DirectoryIndex {
 public:
  class Range;

  // Reads the directory open at `dir_fd` (not consumed). Raises by errno on failure.
  static DirectoryIndex read(int dir_fd);

  // The entry whose DOS name equals `dos_name` (compared without regard to letter case),
  // or nullptr when there is none, it is ambiguous, or it was removed. Finding the same
  // entry again gives the same object. It stays valid while the index lives, up to
  // mark_removed() of that entry: the index then reuses it for the next entry found.
  const IndexedEntry* find(std::string_view dos_name) const;
  // Every entry in directory order, removed ones included (check `removed`), each made
  // when the iteration reaches it.
  Range entries() const;
  void mark_removed(const IndexedEntry& entry);

 private:
  // The DOS name of the entry at `handle` into `out` (12 bytes); returns its length.
  std::size_t dos_name_of(EntryArena::Handle handle, char* out) const;
  IndexedEntry make_entry(EntryArena::Handle handle) const;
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

}  // namespace cw
