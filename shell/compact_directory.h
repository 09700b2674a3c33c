// The entries of one directory as DIR lists them, held compactly.
//
// A directory of a million entries must list in well under 200 bytes per entry, so each
// entry keeps only its DOS name (inline), a pointer to its host name in a shared arena,
// and a few flags; sizes and times are asked of the host while the listing is written.
// The DOS names are those of the platform (dos_name.h): the same plain names, case-twin
// aliases and hash aliases, and the same ambiguity rule.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace cw {

// Stores host names back to back in fixed blocks that never move, so entries can point
// into them.
class NameArena {
 public:
  // A NUL-terminated copy of `name`, stable for the arena's lifetime.
  const char* store(std::string_view name);

 private:
  static constexpr std::size_t kBlockSize = 256 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = kBlockSize;  // of the last block; full before the first store
};

struct CompactEntry {
  const char* host_name;  // NUL-terminated, in the arena
  std::array<char, 12> dos_name;
  std::uint8_t dos_length;
  std::uint8_t host_length;  // host names are at most NAME_MAX (255) bytes

  std::string_view host() const { return {host_name, host_length}; }
  std::string_view dos() const { return {dos_name.data(), dos_length}; }
};

class CompactDirectory {
 public:
  // Reads the directory open at `dir_fd` (not consumed, its position not moved). Raises
  // by errno when it cannot be read.
  static CompactDirectory read(int dir_fd);

  // The entries DIR may list, sorted by DOS name, then host name: hidden entries, system
  // entries (sockets, FIFOs, devices) and entries with an ambiguous DOS name are left out.
  // An ambiguous name resolves to nothing, so listing it would record a name that can
  // never be deleted.
  const std::vector<CompactEntry>& entries() const { return entries_; }

 private:
  NameArena arena_;
  std::vector<CompactEntry> entries_;
};

}  // namespace cw
