// What DIR lists of a directory, and in which order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "names/directory_index.h"

namespace cw {

// One entry that DIR may list: its DOS name inline and its host name in the index.
struct ListedName {
  std::array<char, 12> dos_name;
  std::uint8_t dos_length;
  std::string_view host;  // NUL-terminated; valid only during the visit

  std::string_view dos() const { return {dos_name.data(), dos_length}; }
};

// Calls visit(name) for each entry DIR may list, in directory order, without keeping
// them, until it returns false: hidden entries, system entries and entries whose DOS name is
// ambiguous are left out. An ambiguous name resolves to nothing, so listing it would record a name
// that can never be deleted.
template <typename Visit>
void for_each_listable(const DirectoryIndex& index, Visit visit) {
  index.visit_entries([&](std::string_view host, std::string_view dos, const IndexedEntry& entry) {
    if (entry.hidden || entry.ambiguous || entry.kind == EntryKind::kSystem) return true;
    ListedName name{};
    name.dos_length = static_cast<std::uint8_t>(std::min(dos.size(), name.dos_name.size()));
    std::memcpy(name.dos_name.data(), dos.data(), name.dos_length);
    name.host = host;
    return visit(name);
  });
}

}  // namespace cw
