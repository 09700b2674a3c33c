/*
 * Appends records to 64 KiB blocks and walks them by their stored lengths; a handle holds the
 * block number above 16 offset bits, so block 1, offset 10 is 0x1000a.
 */
#include "names/entry_arena.h"

#include <cstring>
#include <stdexcept>

namespace cw {

EntryArena::Handle EntryArena::add(std::string_view name, std::uint8_t flags) {
  const std::size_t size = kHeader + name.size() + 1;
  // A record never straddles two blocks: the tail it does not fit stays unused, and used_ tells
  // next() where to stop.
  if (blocks_.empty() || used_.back() + size > kBlockSize) {
    if (blocks_.size() == kMaxBlocks) throw std::length_error("directory too large to index");
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    used_.push_back(0);
  }
  const std::size_t block = blocks_.size() - 1;
  const std::uint32_t offset = used_.back();
  char* record = blocks_.back().get() + offset;
  record[0] = static_cast<char>(flags);
  record[1] = static_cast<char>(static_cast<unsigned char>(name.size()));
  std::memcpy(record + kHeader, name.data(), name.size());
  record[kHeader + name.size()] = '\0';
  used_.back() = static_cast<std::uint32_t>(offset + size);
  ++count_;
  return static_cast<Handle>(block << kOffsetBits | offset);
}

EntryArena::Handle EntryArena::next(Handle handle) const {
  const std::size_t block = handle >> kOffsetBits;
  const std::size_t offset = (handle & (kBlockSize - 1)) + kHeader + name(handle).size() + 1;
  if (offset < used_[block]) return static_cast<Handle>(block << kOffsetBits | offset);
  // A block is opened only to take a record, so the following one has an entry at offset 0.
  if (block + 1 < blocks_.size()) return static_cast<Handle>((block + 1) << kOffsetBits);
  return kNoHandle;
}

}  // namespace cw
