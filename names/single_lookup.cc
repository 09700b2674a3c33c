#include "names/single_lookup.h"

#include <set>
#include <string>
#include <vector>

#include "dos/dos_name.h"

namespace cw {
namespace {

constexpr std::size_t kMaxDosName = 12;  // 8 + "." + 3

// The names whose holders must all be indexed for the wanted name's answer to be the one of
// the whole directory: plain names upper-cased (their case twins decide whether they keep
// them) and first aliases (whether they collide decides whether their holders go by them).
struct NeededKeys {
  std::set<std::string> uppers;
  std::set<std::string> first_aliases;

  bool holds(const NeededKeys& other) const {
    for (const std::string& key : other.uppers)
      if (!uppers.count(key)) return false;
    for (const std::string& key : other.first_aliases)
      if (!first_aliases.count(key)) return false;
    return true;
  }
  void add(const NeededKeys& other) {
    uppers.insert(other.uppers.begin(), other.uppers.end());
    first_aliases.insert(other.first_aliases.begin(), other.first_aliases.end());
  }
};

// The keys that the entries of `index` depend on. An index of the names that a read kept
// names them as that read's index does: the names come from memory, not from reading the
// directory once more.
NeededKeys keys_of(const DirectoryIndex& index) {
  NeededKeys keys;
  for (const IndexedEntry& entry : index.entries()) {
    const bool plain = is_plain_dos_name(entry.host_name);
    if (plain) keys.uppers.insert(to_upper_ascii(entry.host_name));
    if (!plain || entry.dos_name != to_upper_ascii(entry.host_name))
      keys.first_aliases.insert(alias_of(entry.host_name));
  }
  return keys;
}

}  // namespace

std::optional<IndexedEntry> find_single(int dir_fd, std::string_view dos_name) {
  if (dos_name.empty() || dos_name.size() > kMaxDosName) return std::nullopt;
  const std::string wanted = to_upper_ascii(dos_name);
  // Every name that can bear the wanted DOS name: as a plain name, as a first alias or as a
  // second one (aliases hold a "~", plain names never do). Then, read by read, every name
  // that shares a key with those kept, until no new key turns up; that takes more than one
  // read only for case twins and colliding aliases, which are rare.
  const bool wanted_is_alias = wanted.find('~') != std::string::npos;
  NeededKeys needed;
  (wanted_is_alias ? needed.first_aliases : needed.uppers).insert(wanted);
  for (;;) {
    // Every name kept, once: the index reads the directory again when it settles shared
    // names and when it looks for a host name, and the filter sees each of those reads.
    std::set<std::string> kept;
    DirectoryIndex index = DirectoryIndex::read(dir_fd, [&](std::string_view name) {
      const bool keep = [&] {
        if (is_plain_dos_name(name)) {
          if (needed.uppers.count(to_upper_ascii(name))) return true;
          if (needed.first_aliases.empty()) return false;
        }
        if (!wanted_is_alias && needed.first_aliases.empty()) return false;
        const std::string first = alias_of(name);
        return needed.first_aliases.count(first) > 0 ||
               (wanted_is_alias && second_alias_of(name) == wanted);
      }();
      if (keep) kept.emplace(name);
      return keep;
    });
    const NeededKeys found =
        keys_of(DirectoryIndex::of_names(std::vector<std::string>(kept.begin(), kept.end())));
    if (needed.holds(found)) {
      const IndexedEntry* entry = index.find(wanted);
      if (!entry) return std::nullopt;
      return entry->detached();
    }
    needed.add(found);
  }
}

}  // namespace cw
