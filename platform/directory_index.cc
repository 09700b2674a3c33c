/*
 * Gives the entries of one directory their DOS names and finds entries by them. Entries live in an
 * arena with a flags byte each; three passes over one hash table set the flags that decide between
 * upper-cased name, first alias and second alias, and the last pass leaves the table that find()
 * searches. find() builds an entry's full description at its first lookup, and mark_removed()
 * hides an entry without touching the table.
 */
#include "platform/directory_index.h"

#include <algorithm>
#include <cstring>

#include "platform/directory_reader.h"
#include "platform/dos_name.h"
#include "platform/table_hash.h"

namespace cw {
namespace {

// An entry's flags byte in the arena.
constexpr std::uint8_t kKindMask = 0x03;  // the EntryKind
constexpr std::uint8_t kHidden = 0x04;
constexpr std::uint8_t kAmbiguous = 0x08;
constexpr std::uint8_t kRemoved = 0x10;
constexpr std::uint8_t kPlain = 0x20;     // a valid 8.3 name once upper-cased
constexpr std::uint8_t kTwin = 0x40;      // plain, but another plain name upper-cases the same
constexpr std::uint8_t kCollided = 0x80;  // another entry has the same first alias

constexpr std::size_t kMaxDosName = 12;  // 8 + "." + 3

std::uint8_t flags_of(EntryKind kind, std::string_view name) {
  std::uint8_t flags = static_cast<std::uint8_t>(kind);
  if (name.front() == '.') flags |= kHidden;
  if (is_plain_dos_name(name)) flags |= kPlain;
  return flags;
}

// Upper-cases `text` (at most kMaxDosName bytes) into `out`; returns its length.
std::size_t upper_into(std::string_view text, char* out) {
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = to_upper_ascii(text[i]);
  return text.size();
}

}  // namespace

DirectoryIndex DirectoryIndex::read(int dir_fd, const NameFilter& keep) {
  DirectoryIndex index;
  DirectoryReader reader(dir_fd);
  while (const dirent* entry = reader.next()) {
    const std::string_view name = entry->d_name;
    // A name dropped here takes no part in the naming, so it cannot make a kept one a twin,
    // collided or ambiguous.
    if (keep && !keep(name)) continue;
    index.arena_.add(name, flags_of(entry_kind(reader.fd(), entry->d_name, entry->d_type), name));
  }
  index.name_entries();
  return index;
}

DirectoryIndex DirectoryIndex::of_names(const std::vector<std::string>& host_names) {
  DirectoryIndex index;
  for (const std::string& name : host_names)
    index.arena_.add(name, flags_of(EntryKind::kFile, name));
  index.name_entries();
  return index;
}

void DirectoryIndex::name_entries() {
  const std::size_t count = arena_.size();
  // The added 1 keeps a slot free even with no entries, which is what ends a search: 0 entries get
  // 1 slot, 10 get 16.
  slots_.assign(count + count / 2 + 1, EntryArena::kNoHandle);  // at most two thirds full
  // First the case twins: plain names that upper-case the same get aliases.
  add_keys(
      [this](EntryArena::Handle handle, char* out) -> std::size_t {
        if (!(arena_.flags(handle) & kPlain)) return 0;
        return upper_into(arena_.name(handle), out);
      },
      kTwin);
  // Then the entries that go by an alias: those whose first aliases collide take their
  // second ones.
  add_keys(
      [this](EntryArena::Handle handle, char* out) -> std::size_t {
        if ((arena_.flags(handle) & (kPlain | kTwin)) == kPlain) return 0;
        const std::string alias = alias_of(arena_.name(handle));
        std::memcpy(out, alias.data(), alias.size());
        return alias.size();
      },
      kCollided);
  // Last every entry under its DOS name; a name found twice is ambiguous.
  add_keys([this](EntryArena::Handle handle, char* out) { return dos_name_of(handle, out); },
           kAmbiguous);
}

std::vector<DosNaming> dos_names_of(const std::vector<std::string>& host_names) {
  std::vector<DosNaming> names;
  names.reserve(host_names.size());
  const DirectoryIndex index = DirectoryIndex::of_names(host_names);
  for (const IndexedEntry& entry : index.entries())
    names.push_back({entry.dos_name, entry.ambiguous});
  return names;
}

// Enters each handle under the key that key_of writes, length 0 meaning none, and sets shared_flag
// on both sides of a clash. key_of must not depend on shared_flag: keys are not stored but worked
// out again from the handle, and one that changed midway would no longer match its slot.
template <typename KeyOf>
void DirectoryIndex::add_keys(KeyOf key_of, std::uint8_t shared_flag) {
  std::fill(slots_.begin(), slots_.end(), EntryArena::kNoHandle);
  char key[kMaxDosName];
  char other[kMaxDosName];
  for (EntryArena::Handle handle = arena_.first(); handle != EntryArena::kNoHandle;
       handle = arena_.next(handle)) {
    const std::size_t length = key_of(handle, key);
    if (length == 0) continue;
    const std::string_view wanted(key, length);
    for (std::size_t slot = slot_of(wanted);; slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
      const EntryArena::Handle held = slots_[slot];
      if (held == EntryArena::kNoHandle) {
        slots_[slot] = handle;
        break;
      }
      // The newcomer is not entered; the first holder stands for the key, so a third entry with
      // the same key meets that holder and is flagged as well.
      if (std::string_view(other, key_of(held, other)) == wanted) {
        arena_.set_flags(handle, arena_.flags(handle) | shared_flag);
        arena_.set_flags(held, arena_.flags(held) | shared_flag);
        break;
      }
    }
  }
}

// Scales the upper 32 bits of the hash to the table size without a division: with 16 slots,
// 0x80000000 gives slot 8 and the largest value gives 15.
std::size_t DirectoryIndex::slot_of(std::string_view key) const {
  const std::uint64_t high = table_hash(key) >> 32;
  return static_cast<std::size_t>((high * slots_.size()) >> 32);
}

std::size_t DirectoryIndex::dos_name_of(EntryArena::Handle handle, char* out) const {
  const std::string_view host = arena_.name(handle);
  const std::uint8_t flags = arena_.flags(handle);
  // Report.txt alone becomes REPORT.TXT; beside report.txt both are twins and go by aliases.
  if ((flags & (kPlain | kTwin)) == kPlain) return upper_into(host, out);
  const std::string alias = flags & kCollided ? second_alias_of(host) : alias_of(host);
  std::memcpy(out, alias.data(), alias.size());
  return alias.size();
}

IndexedEntry DirectoryIndex::describe(EntryArena::Handle handle) const {
  IndexedEntry entry;
  const std::uint8_t flags = arena_.flags(handle);
  entry.kind = static_cast<EntryKind>(flags & kKindMask);
  entry.hidden = flags & kHidden;
  entry.ambiguous = flags & kAmbiguous;
  entry.removed = flags & kRemoved;
  entry.handle_ = handle;
  return entry;
}

IndexedEntry DirectoryIndex::make_entry(EntryArena::Handle handle) const {
  IndexedEntry entry = describe(handle);
  char dos[kMaxDosName];
  entry.host_name = arena_.name(handle);
  // The call fills dos before assign() reads it, as arguments are evaluated first.
  entry.dos_name.assign(dos, dos_name_of(handle, dos));
  return entry;
}

const IndexedEntry* DirectoryIndex::find(std::string_view dos_name) const {
  if (dos_name.empty() || dos_name.size() > kMaxDosName || slots_.empty()) return nullptr;
  char key[kMaxDosName];
  char held_name[kMaxDosName];
  const std::string_view wanted(key, upper_into(dos_name, key));
  // An alias always holds "~" and a plain name never does: an entry of the other kind is
  // passed over without working out its DOS name.
  const bool wanted_is_alias = wanted.find('~') != std::string_view::npos;
  for (std::size_t slot = slot_of(wanted);; slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
    const EntryArena::Handle held = slots_[slot];
    // Slots are not emptied after the last pass, so a free one proves that the name is not there.
    if (held == EntryArena::kNoHandle) return nullptr;
    const bool held_is_plain = (arena_.flags(held) & (kPlain | kTwin)) == kPlain;
    // Equal values mean that the kinds differ: a plain entry while an alias is wanted, or the
    // reverse.
    if (held_is_plain == wanted_is_alias) continue;
    if (std::string_view(held_name, dos_name_of(held, held_name)) != wanted) continue;
    // The table holds a key once, so looking further would find no other entry for it.
    if (arena_.flags(held) & (kAmbiguous | kRemoved)) return nullptr;
    auto [it, inserted] = resolved_by_handle_.try_emplace(held, nullptr);
    if (inserted) {
      if (spare_.empty()) {
        it->second = &resolved_.emplace_back();
      } else {
        // A reused object changes under whoever still holds its pointer, so a pointer to a removed
        // entry is good only until find() next builds an entry.
        it->second = spare_.back();
        spare_.pop_back();
      }
      *it->second = make_entry(held);
    }
    return it->second;
  }
}

void DirectoryIndex::mark_removed(const IndexedEntry& entry) {
  if (entry.handle_ == EntryArena::kNoHandle) return;
  // The flag is what stops find(). The slot stays taken so that names placed past it are still
  // reached, and the other entries keep the aliases they were given.
  arena_.set_flags(entry.handle_, arena_.flags(entry.handle_) | kRemoved);
  auto it = resolved_by_handle_.find(entry.handle_);
  if (it == resolved_by_handle_.end()) return;
  it->second->removed = true;
  spare_.push_back(it->second);
  resolved_by_handle_.erase(it);
}

}  // namespace cw
