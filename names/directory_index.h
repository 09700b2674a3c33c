// The entries of one host directory, each under its DOS name: the one place where the
// naming rule for a whole directory (plain names, case twins, aliases, ambiguity) is kept.
//
// A plain 8.3 name is its own DOS name, upper-cased, unless a case twin shares it; every
// other entry goes by its alias, and the entries whose first aliases collide go by their
// second ones. A DOS name that two entries still share (both hashes collide) is
// ambiguous: looking it up finds nothing, because picking one of them could let a
// newcomer take over an older entry's name.
//
// A directory may hold a million entries, so the index keeps no names: per entry only the
// code of its DOS name (dos_name_code.h) and a byte of flags, 9 bytes, in a hash table of
// buckets (1 byte more per entry), and the few codes that case twins and colliding aliases
// share. Working the names out takes one read of the directory, and a second or third only
// when twins or colliding aliases turn up. An entry's host name is found again when it is asked
// for, by reading on in the directory from where the last one was found: callers that go through a
// directory in its own order (a listing of it, then a purge) read it about once more in all. Should
// lookups come in another order and cost more than a few reads of the directory, the index reads it
// once more and keeps the host names from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dos/dos_name_code.h"
#include "host/entry_kind.h"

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
    copy.record_ = kNoRecord;
    return copy;
  }

 private:
  friend class DirectoryIndex;
  static constexpr std::uint32_t kNoRecord = 0xffffffffu;
  std::uint32_t record_ = kNoRecord;
};

class DirectoryIndex {
 public:
  class Range;
  // The names an index reads, as often as it needs: a directory's, or names in memory.
  class Source;
  class Cursor;

  // Which host names to keep; an empty filter keeps all.
  using NameFilter = std::function<bool(std::string_view host_name)>;

  // Reads the directory open at `dir_fd` (not consumed; the index reads it again later on
  // a descriptor of its own). Raises by errno on failure. With `keep`, only the names it
  // accepts are indexed; the caller must keep every name that can bear the DOS names it
  // looks for, with their case twins, for the answers to be those of the whole directory.
  static DirectoryIndex read(int dir_fd, const NameFilter& keep = {});
  // As read(), for an index that is walked once right after it is built (a listing): the
  // names of the read are kept, up to kOneWalkKeptBytes, so that the walk does not read the
  // directory again. The walk then also gives entries gone since the read.
  static DirectoryIndex read_for_one_walk(int dir_fd);
  static constexpr std::size_t kOneWalkKeptBytes = 2 * 1024 * 1024;
  // The names of a directory that holds `host_names` (all files), without reading any.
  static DirectoryIndex of_names(const std::vector<std::string>& host_names);

  DirectoryIndex();
  ~DirectoryIndex();
  DirectoryIndex(DirectoryIndex&&) noexcept;
  DirectoryIndex& operator=(DirectoryIndex&&) noexcept;

  // The entry whose DOS name equals `dos_name` (compared without regard to letter case),
  // or nullptr when there is none, it is ambiguous, it was removed, or it has left the
  // directory since the read. Finding the same entry again gives the same object. It stays
  // valid while the index lives, up to mark_removed() of that entry: the index then reuses
  // it for the next entry found. Raises like read() when the directory cannot be read.
  const IndexedEntry* find(std::string_view dos_name) const;
  // Every entry in directory order, as the directory is read again: the entries of the read
  // that are still there (removed ones included: check `removed`), each made when the
  // iteration reaches it. Names that came after the read are left out.
  Range entries() const;
  // Calls visit(host_name, dos_name, entry) for the same entries as entries(), without
  // making copies, until it returns false: both names stay valid only during the call;
  // `entry` has everything but the two names filled in.
  template <typename Visit>
  void visit_entries(Visit visit) const;
  void mark_removed(const IndexedEntry& entry);
  // Closes the directory stream that find() keeps open to go on from where it found the
  // last name; the next find() opens it again. For a run that has more steps to take than
  // descriptors to spare.
  void release_scan() const;
  // Whether lookups out of the directory's order have made the index keep host names.
  bool keeps_host_names() const { return held_ != nullptr; }

 private:
#pragma pack(push, 1)
  struct Record {
    DosNameCode code;
    std::uint8_t flags;
  };
#pragma pack(pop)
  struct HeldNames;

  static DirectoryIndex build(std::shared_ptr<const Source> source);
  // Gives the case twins and the entries whose first aliases collide their DOS names,
  // reading their names again.
  void settle_shared_names(Cursor& cursor);
  void mark_ambiguous();
  // The DOS name of a host name in this directory, by the twins and collisions found.
  DosNameCode code_of_host(std::string_view host_name) const;
  // The records are a hash table of buckets: they lie in the order of their codes' places
  // (see place_of), and bucket_starts_[b] is the first record whose place's top bits are b.
  // About kEntriesPerBucket records per bucket: 1 byte of room per entry.
  static constexpr std::size_t kEntriesPerBucket = 4;
  void fill_buckets();
  // The record of `code`, or kNoRecord; `count` is set to how many records bear it.
  std::uint32_t record_of(DosNameCode code, std::size_t* count = nullptr) const;
  // The host name that bears `code` now, read on from where the last one was found.
  bool find_host_name(DosNameCode code, std::string& host_name) const;
  void hold_names() const;
  // Sets everything of `entry` but its names from `record`: the names keep their room.
  void describe(std::uint32_t record, IndexedEntry& entry) const;
  // The next entry of the read that `cursor` comes to, with its DOS name's code and the
  // facts of its record (no names); false after the last.
  bool next_of_read(Cursor& cursor, const char*& name, DosNameCode& code,
                    IndexedEntry& entry) const;
  // Returns false to stop the walk.
  using Walk = std::function<bool(const char* host, DosNameCode code, const IndexedEntry& entry)>;
  void walk(const Walk& visit) const;

  std::shared_ptr<const Source> source_;
  mutable std::vector<Record> records_;       // in the order of place_of(code); flags change
  std::vector<DosNameCode> twins_;            // sorted: plain names that case twins share
  std::vector<DosNameCode> collided_;         // sorted: first aliases that entries share
  std::vector<std::uint32_t> bucket_starts_;  // see fill_buckets
  int bucket_shift_ = 64;                     // a place's bucket: place >> bucket_shift_
  mutable std::unique_ptr<Cursor> scan_;
  mutable std::size_t scanned_ = 0;
  mutable std::unique_ptr<HeldNames> held_;
  // The entries find() handed out and not yet removed, and the spare ones to reuse.
  mutable std::deque<IndexedEntry> resolved_;
  mutable std::unordered_map<std::uint32_t, IndexedEntry*> resolved_by_record_;
  mutable std::vector<IndexedEntry*> spare_;
};

class DirectoryIndex::Range {
 public:
  class Iterator {
   public:
    using value_type = IndexedEntry;
    using difference_type = std::ptrdiff_t;
    explicit Iterator(Range* range) : range_(range) {}
    const IndexedEntry& operator*() const { return range_->current_; }
    Iterator& operator++() {
      range_->advance();
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_end() == other.at_end(); }

   private:
    bool at_end() const { return range_ == nullptr || range_->at_end_; }
    Range* range_;
  };

  explicit Range(const DirectoryIndex& index);
  ~Range();
  Range(Range&&) noexcept;
  Range(const Range&) = delete;
  Range& operator=(const Range&) = delete;
  // Reading starts here: a range is walked once.
  Iterator begin();
  Iterator end() { return Iterator(nullptr); }
  // How many entries the read found.
  std::size_t size() const { return index_.records_.size(); }

 private:
  void advance();

  const DirectoryIndex& index_;
  std::unique_ptr<Cursor> cursor_;
  IndexedEntry current_;
  bool at_end_ = false;
};

inline DirectoryIndex::Range DirectoryIndex::entries() const { return Range(*this); }

template <typename Visit>
void DirectoryIndex::visit_entries(Visit visit) const {
  walk([&](const char* host, DosNameCode code, const IndexedEntry& entry) {
    char dos[12];
    return visit(std::string_view(host), std::string_view(dos, dos_name_of_code(code, dos)), entry);
  });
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
