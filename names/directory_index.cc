#include "names/directory_index.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>

#include "dos/dos_name.h"
#include "names/directory_sources.h"
#include "names/entry_arena.h"

namespace cw {
namespace {

// A record's flags byte.
constexpr std::uint8_t kKindMask = 0x03;  // the EntryKind
constexpr std::uint8_t kHidden = 0x04;
constexpr std::uint8_t kAmbiguous = 0x08;
constexpr std::uint8_t kRemoved = 0x10;

std::uint8_t flags_of(EntryKind kind, std::string_view name) {
  std::uint8_t flags = static_cast<std::uint8_t>(kind);
  if (name.front() == '.') flags |= kHidden;
  return flags;
}

// Where a code lies in the records' order: a bijection, so equal codes still lie side by
// side and only equal codes share a place, while the places spread evenly over the 64 bits
// whatever the names are like. Their top bits pick a bucket.
std::uint64_t place_of(DosNameCode code) {
  std::uint64_t x = code;
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9u;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebu;
  x ^= x >> 31;
  return x;
}

bool holds(const std::vector<DosNameCode>& sorted, DosNameCode code) {
  return std::binary_search(sorted.begin(), sorted.end(), code);
}

// How many entries lookups may read on in the directory, over the whole life of an index,
// before it keeps the host names instead: a few reads of the whole directory.
std::size_t scan_budget(std::size_t entries) { return 4 * entries + 4096; }

}  // namespace

// The host names, kept once lookups in another order than the directory's cost too much.
struct DirectoryIndex::HeldNames {
  struct Held {
    DosNameCode code;
    EntryArena::Handle name;
  };
  EntryArena names;
  std::vector<Held> by_code;  // sorted by code
};

DirectoryIndex::DirectoryIndex() = default;
DirectoryIndex::~DirectoryIndex() = default;
DirectoryIndex::DirectoryIndex(DirectoryIndex&&) noexcept = default;
DirectoryIndex& DirectoryIndex::operator=(DirectoryIndex&&) noexcept = default;

DirectoryIndex DirectoryIndex::read(int dir_fd, const NameFilter& keep) {
  return build(directory_source(dir_fd, keep));
}

DirectoryIndex DirectoryIndex::read_for_one_walk(int dir_fd) {
  return build(kept_names_source(dir_fd, kOneWalkKeptBytes));
}

DirectoryIndex DirectoryIndex::of_names(const std::vector<std::string>& host_names) {
  return build(memory_source(host_names));
}

DirectoryIndex DirectoryIndex::build(std::shared_ptr<const Source> source) {
  DirectoryIndex index;
  index.source_ = std::move(source);
  const std::unique_ptr<Cursor> cursor = index.source_->open();
  // Each entry under its first key: its plain name, or its first alias. The records are
  // gathered in blocks and then moved into one array of exactly their number, block by
  // block: growing one array by doubling would hold up to twice as many for a moment.
  // Blocks grow with the directory, from 256 records to 65,536.
  std::vector<std::vector<Record>> blocks;
  std::size_t count = 0;
  while (const char* name = cursor->next()) {
    const std::string_view host(name);
    const std::optional<DosNameCode> plain = plain_code_of(host);
    if (blocks.empty() || blocks.back().size() == blocks.back().capacity())
      blocks.emplace_back().reserve(std::clamp<std::size_t>(count, 256, 64 * 1024));
    blocks.back().push_back({plain ? *plain : alias_code_of(host, AliasChoice::kFirst),
                             flags_of(cursor->kind(), host)});
    ++count;
  }
  std::vector<Record>& records = index.records_;
  records.reserve(count);
  for (std::vector<Record>& block : blocks) {
    records.insert(records.end(), block.begin(), block.end());
    std::vector<Record>().swap(block);  // its room goes back now
  }
  auto by_place = [](const Record& a, const Record& b) {
    return place_of(a.code) < place_of(b.code);
  };
  std::sort(records.begin(), records.end(), by_place);
  // A plain name that two entries bear is shared by case twins; a first alias that two
  // entries bear has collided.
  for (std::size_t i = 1; i < records.size(); ++i) {
    const DosNameCode code = records[i].code;
    if (code != records[i - 1].code) continue;
    std::vector<DosNameCode>& shared = is_alias_code(code) ? index.collided_ : index.twins_;
    if (shared.empty() || shared.back() != code) shared.push_back(code);
  }
  // The records' order is not the codes' order: the shared codes are searched by value.
  std::sort(index.twins_.begin(), index.twins_.end());
  std::sort(index.collided_.begin(), index.collided_.end());
  if (!index.twins_.empty() || !index.collided_.empty()) {
    index.settle_shared_names(*cursor);
    std::sort(records.begin(), records.end(), by_place);
  }
  index.mark_ambiguous();
  index.fill_buckets();
  return index;
}

void DirectoryIndex::settle_shared_names(Cursor& cursor) {
  // The entries that do not go by their first keys, with both aliases.
  struct Settled {
    DosNameCode first;
    DosNameCode second;
    std::uint8_t flags;
  };
  std::vector<Settled> settled;
  auto settle = [&](std::string_view host, DosNameCode first) {
    settled.push_back(
        {first, alias_code_of(host, AliasChoice::kSecond), flags_of(cursor.kind(), host)});
  };
  // The twins, and the entries whose first aliases collide.
  cursor.rewind();
  std::vector<DosNameCode> twin_aliases;
  while (const char* name = cursor.next()) {
    const std::string_view host(name);
    const std::optional<DosNameCode> plain = plain_code_of(host);
    const bool twin = plain && holds(twins_, *plain);
    if (plain && !twin) continue;
    const DosNameCode first = alias_code_of(host, AliasChoice::kFirst);
    if (twin) {
      twin_aliases.push_back(first);
      settle(host, first);
    } else if (holds(collided_, first)) {
      settle(host, first);
    }
  }
  // The twins go by their aliases too, which may collide with each other's or with the
  // first alias of any entry that goes by one: those entries need their names once more.
  std::sort(twin_aliases.begin(), twin_aliases.end());
  std::vector<DosNameCode> newly_collided;
  for (std::size_t i = 0; i < twin_aliases.size(); ++i) {
    const DosNameCode code = twin_aliases[i];
    const bool shared = (i > 0 && twin_aliases[i - 1] == code) ||
                        (i + 1 < twin_aliases.size() && twin_aliases[i + 1] == code) ||
                        record_of(code) != IndexedEntry::kNoRecord;
    if (shared && !holds(collided_, code) &&
        (newly_collided.empty() || newly_collided.back() != code))
      newly_collided.push_back(code);
  }
  if (!newly_collided.empty()) {
    cursor.rewind();
    while (const char* name = cursor.next()) {
      const std::string_view host(name);
      if (plain_code_of(host)) continue;  // twins are settled already
      const DosNameCode first = alias_code_of(host, AliasChoice::kFirst);
      if (holds(newly_collided, first)) settle(host, first);
    }
    collided_.insert(collided_.end(), newly_collided.begin(), newly_collided.end());
    std::sort(collided_.begin(), collided_.end());
  }
  // Their records under their first keys make way for records under their DOS names.
  std::erase_if(records_, [this](const Record& record) {
    return holds(is_alias_code(record.code) ? collided_ : twins_, record.code);
  });
  records_.reserve(records_.size() + settled.size());
  for (const Settled& entry : settled)
    records_.push_back({holds(collided_, entry.first) ? entry.second : entry.first, entry.flags});
}

void DirectoryIndex::mark_ambiguous() {
  for (std::size_t i = 1; i < records_.size(); ++i) {
    if (records_[i].code != records_[i - 1].code) continue;
    records_[i].flags |= kAmbiguous;
    records_[i - 1].flags |= kAmbiguous;
  }
}

DosNameCode DirectoryIndex::code_of_host(std::string_view host_name) const {
  if (const std::optional<DosNameCode> plain = plain_code_of(host_name))
    if (!holds(twins_, *plain)) return *plain;
  const DosNameCode first = alias_code_of(host_name, AliasChoice::kFirst);
  return holds(collided_, first) ? alias_code_of(host_name, AliasChoice::kSecond) : first;
}

void DirectoryIndex::fill_buckets() {
  bucket_starts_.clear();
  bucket_shift_ = 64;
  if (records_.size() < 2 * kEntriesPerBucket) return;  // one search of a few records
  int bits = 1;
  while ((std::size_t{1} << (bits + 1)) * kEntriesPerBucket <= records_.size()) ++bits;
  bucket_shift_ = 64 - bits;
  const std::size_t buckets = std::size_t{1} << bits;
  bucket_starts_.resize(buckets + 1);
  std::size_t record = 0;
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    bucket_starts_[bucket] = static_cast<std::uint32_t>(record);
    while (record < records_.size() && (place_of(records_[record].code) >> bucket_shift_) == bucket)
      ++record;
  }
  bucket_starts_[buckets] = static_cast<std::uint32_t>(records_.size());
}

std::uint32_t DirectoryIndex::record_of(DosNameCode code, std::size_t* count) const {
  // The records lie in the order of their codes' places; the bucket of the place holds a
  // few of them, so a lookup touches one or two cache lines, not the log of a million.
  const std::uint64_t place = place_of(code);
  auto first = records_.begin();
  auto last = records_.end();
  if (!bucket_starts_.empty()) {
    const std::size_t bucket = place >> bucket_shift_;
    first = records_.begin() + bucket_starts_[bucket];
    last = records_.begin() + bucket_starts_[bucket + 1];
  }
  const auto low = std::lower_bound(
      first, last, place,
      [](const Record& record, std::uint64_t wanted) { return place_of(record.code) < wanted; });
  // A step past the few records that share the code (ambiguous names), not a second search.
  auto high = low;
  while (high != last && high->code == code) ++high;
  if (count) *count = static_cast<std::size_t>(high - low);
  return low == high ? IndexedEntry::kNoRecord : static_cast<std::uint32_t>(low - records_.begin());
}

std::vector<DosNaming> dos_names_of(const std::vector<std::string>& host_names) {
  std::vector<DosNaming> names;
  names.reserve(host_names.size());
  const DirectoryIndex index = DirectoryIndex::of_names(host_names);
  for (const IndexedEntry& entry : index.entries())
    names.push_back({entry.dos_name, entry.ambiguous});
  return names;
}

void DirectoryIndex::describe(std::uint32_t record, IndexedEntry& entry) const {
  const std::uint8_t flags = records_[record].flags;
  entry.kind = static_cast<EntryKind>(flags & kKindMask);
  entry.hidden = flags & kHidden;
  entry.ambiguous = flags & kAmbiguous;
  entry.removed = flags & kRemoved;
  entry.record_ = record;
}

const IndexedEntry* DirectoryIndex::find(std::string_view dos_name) const {
  const std::optional<DosNameCode> code = code_of_dos_name(dos_name);
  if (!code) return nullptr;
  std::size_t count = 0;
  const std::uint32_t record = record_of(*code, &count);
  if (count != 1 || (records_[record].flags & (kAmbiguous | kRemoved))) return nullptr;
  if (const auto known = resolved_by_record_.find(record); known != resolved_by_record_.end())
    return known->second;
  // The name asked for, in capitals, is the name its code spells: codes tell names apart
  // in everything but letter case. Copied now: `dos_name` may lie in an entry's strings,
  // and the entry made below may be that one.
  char capitals[12];
  const std::size_t size = std::min(dos_name.size(), sizeof capitals);
  for (std::size_t i = 0; i < size; ++i) capitals[i] = to_upper_ascii(dos_name[i]);
  // An entry handed out before and since removed is made again here: its strings keep
  // their room, so a purge that finds and deletes one entry after another allocates none.
  IndexedEntry* made = nullptr;
  if (spare_.empty()) {
    made = &resolved_.emplace_back();
  } else {
    made = spare_.back();
    spare_.pop_back();
  }
  if (!find_host_name(*code, made->host_name)) {
    spare_.push_back(made);
    // It has left the directory since the read.
    records_[record].flags |= kRemoved;
    return nullptr;
  }
  resolved_by_record_.emplace(record, made);
  IndexedEntry& entry = *made;
  describe(record, entry);
  entry.dos_name.assign(capitals, size);
  return &entry;
}

void DirectoryIndex::release_scan() const { scan_.reset(); }

bool DirectoryIndex::find_host_name(DosNameCode code, std::string& host_name) const {
  if (!held_ && scanned_ > scan_budget(records_.size())) hold_names();
  if (held_) {
    const auto low = std::lower_bound(
        held_->by_code.begin(), held_->by_code.end(), code,
        [](const HeldNames::Held& held, DosNameCode wanted) { return held.code < wanted; });
    if (low == held_->by_code.end() || low->code != code) return false;
    host_name.assign(held_->names.name(low->name));
    return true;
  }
  if (!scan_) scan_ = source_->open();
  // On from where the last name was found, to the end, then once from the start.
  bool from_start = false;
  for (;;) {
    const char* name = scan_->next();
    if (!name) {
      if (from_start) return false;
      scan_->rewind();
      from_start = true;
      continue;
    }
    ++scanned_;
    if (code_of_host(name) == code) {
      host_name.assign(name);
      return true;
    }
  }
}

void DirectoryIndex::hold_names() const {
  auto held = std::make_unique<HeldNames>();
  const std::unique_ptr<Cursor> cursor = source_->open();
  while (const char* name = cursor->next())
    held->by_code.push_back({code_of_host(name), held->names.add(name, 0)});
  std::stable_sort(
      held->by_code.begin(), held->by_code.end(),
      [](const HeldNames::Held& a, const HeldNames::Held& b) { return a.code < b.code; });
  held_ = std::move(held);
  scan_.reset();
}

bool DirectoryIndex::next_of_read(Cursor& cursor, const char*& name, DosNameCode& code,
                                  IndexedEntry& entry) const {
  while ((name = cursor.next())) {
    code = code_of_host(name);
    std::size_t count = 0;
    const std::uint32_t record = record_of(code, &count);
    if (record == IndexedEntry::kNoRecord) continue;  // came after the read
    describe(record, entry);
    // Entries that share a name share one record's flags, but each has its own kind.
    if (count > 1) entry.kind = cursor.kind();
    return true;
  }
  return false;
}

void DirectoryIndex::walk(const Walk& visit) const {
  if (!source_) return;
  const std::unique_ptr<Cursor> cursor = source_->open();
  const char* name = nullptr;
  DosNameCode code = 0;
  IndexedEntry entry;
  while (next_of_read(*cursor, name, code, entry))
    if (!visit(name, code, entry)) return;
}

void DirectoryIndex::mark_removed(const IndexedEntry& entry) {
  if (entry.record_ == IndexedEntry::kNoRecord || entry.record_ >= records_.size()) return;
  records_[entry.record_].flags |= kRemoved;
  auto it = resolved_by_record_.find(entry.record_);
  if (it == resolved_by_record_.end()) return;
  it->second->removed = true;
  spare_.push_back(it->second);
  resolved_by_record_.erase(it);
}

DirectoryIndex::Range::Range(const DirectoryIndex& index) : index_(index) {}
DirectoryIndex::Range::~Range() = default;
DirectoryIndex::Range::Range(Range&&) noexcept = default;

DirectoryIndex::Range::Iterator DirectoryIndex::Range::begin() {
  if (!cursor_) {
    if (index_.source_) cursor_ = index_.source_->open();
    advance();
  }
  return Iterator(this);
}

void DirectoryIndex::Range::advance() {
  const char* name = nullptr;
  DosNameCode code = 0;
  at_end_ = !cursor_ || !index_.next_of_read(*cursor_, name, code, current_);
  if (at_end_) return;
  current_.host_name = name;
  char dos[12];
  current_.dos_name.assign(dos, dos_name_of_code(code, dos));
}

}  // namespace cw
