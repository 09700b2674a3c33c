#include "platform/single_lookup.h"

#include <string>
#include <vector>

#include "platform/dos_name.h"

namespace cw {
namespace {

constexpr std::size_t kMaxDosName = 12;  // 8 + "." + 3

// Whether the host name can bear the DOS name `wanted` (upper-cased): as its own plain
// name, or as its alias. Aliases hold a "~" and plain names never do.
bool may_bear(std::string_view host_name, std::string_view wanted, bool wanted_is_alias) {
  if (wanted_is_alias) return alias_of(host_name) == wanted;
  return equal_ignoring_case(host_name, wanted) && is_plain_dos_name(host_name);
}

}  // namespace

std::optional<IndexedEntry> find_single(int dir_fd, std::string_view dos_name) {
  if (dos_name.empty() || dos_name.size() > kMaxDosName) return std::nullopt;
  const std::string wanted = to_upper_ascii(dos_name);
  const bool wanted_is_alias = wanted.find('~') != std::string::npos;
  // Every name that can bear the wanted DOS name, and so every entry that can share it. A
  // plain name bears its alias only when it has a case twin; the twins of the plain names
  // kept are found by a second read, which takes a plain name whose alias is the one looked
  // for and is therefore rare.
  DirectoryIndex index = DirectoryIndex::read(
      dir_fd, [&](std::string_view name) { return may_bear(name, wanted, wanted_is_alias); });
  std::vector<std::string> plain_bearers;
  for (const IndexedEntry& entry : index.entries())
    if (wanted_is_alias && is_plain_dos_name(entry.host_name))
      plain_bearers.push_back(entry.host_name);
  if (!plain_bearers.empty()) {
    index = DirectoryIndex::read(dir_fd, [&](std::string_view name) {
      if (may_bear(name, wanted, wanted_is_alias)) return true;
      for (const std::string& plain : plain_bearers)
        if (equal_ignoring_case(name, plain)) return true;
      return false;
    });
  }
  const IndexedEntry* entry = index.find(wanted);
  if (!entry) return std::nullopt;
  return entry->detached();
}

}  // namespace cw
