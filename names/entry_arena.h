// The host names of one directory's entries, stored back to back with a byte of flags each.
//
// A directory may hold a million entries, so an entry costs its name, a NUL and two bytes
// (flags and length), in blocks that never move; a 32-bit handle names it. Entries are
// kept in the order they were added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace cw {

class EntryArena {
 public:
  using Handle = std::uint32_t;
  static constexpr Handle kNoHandle = 0xffffffffu;

  // Stores a copy of `name` (1 to 255 bytes, no NUL) with `flags`.
  Handle add(std::string_view name, std::uint8_t flags);

  // The name; a NUL follows it, so name(h).data() is a C string.
  std::string_view name(Handle handle) const {
    const char* record = at(handle);
    return {record + kHeader, static_cast<unsigned char>(record[1])};
  }
  std::uint8_t flags(Handle handle) const { return static_cast<std::uint8_t>(at(handle)[0]); }

  std::size_t size() const { return count_; }
  // The first entry and the one after `handle`, in the order they were added; kNoHandle
  // after the last.
  Handle first() const { return count_ == 0 ? kNoHandle : 0; }
  Handle next(Handle handle) const;

 private:
  static constexpr unsigned kOffsetBits = 16;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kOffsetBits;
  static constexpr std::size_t kHeader = 2;  // flags, length
  static constexpr std::size_t kMaxBlocks = std::size_t{1} << (32 - kOffsetBits);

  char* at(Handle handle) const {
    return blocks_[handle >> kOffsetBits].get() + (handle & (kBlockSize - 1));
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::uint32_t> used_;  // bytes used in each block
  std::size_t count_ = 0;
};

}  // namespace cw
