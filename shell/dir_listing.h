// What DIR lists of a directory, and in which order.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/directory_index.h"

namespace cw {

// One entry that DIR may list: its DOS name inline and its host name in the index.
struct ListedName {
  std::array<char, 12> dos_name;
  std::uint8_t dos_length;
  std::string_view host;  // into the DirectoryIndex, NUL-terminated there

  std::string_view dos() const { return {dos_name.data(), dos_length}; }
};

// The entries DIR may list, sorted by DOS name: hidden entries, system entries and
// entries whose DOS name is ambiguous are left out. An ambiguous name resolves to nothing,
// so listing it would record a name that can never be deleted.
std::vector<ListedName> listable_names(const DirectoryIndex& index);

}  // namespace cw
