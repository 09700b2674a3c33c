// The entries of one host directory, each under its DOS name.
//
// Built from one read of the directory. A DOS name that two entries share (case twins
// are given aliases, so only a hash collision does this) is ambiguous: looking it up
// finds nothing, because picking one of them could let a newcomer take over an older
// entry's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cw {

// How DOS sees a host entry.
enum class EntryKind {
  kFile,       // regular file or symbolic link (whatever the link points to)
  kDirectory,  // a directory (whether it is on the parent's file system is checked on use)
  kSystem,     // socket, FIFO or device: never listed, matched or entered
};

struct IndexedEntry {
  std::string host_name;
  std::string dos_name;
  EntryKind kind = EntryKind::kFile;
  bool hidden = false;     // host name begins with "."
  bool ambiguous = false;  // another entry has the same DOS name
  bool removed = false;    // deleted by this process since the index was read
};

class DirectoryIndex {
 public:
  // Reads the directory open at `dir_fd` (not consumed). Raises by errno on failure.
  static DirectoryIndex read(int dir_fd);

  // The entry whose DOS name equals `dos_name` (compared without regard to letter case),
  // or nullptr when there is none, it is ambiguous, or it was removed.
  const IndexedEntry* find(std::string_view dos_name) const;
  // Every entry in directory order, removed ones included (check `removed`).
  const std::vector<IndexedEntry>& entries() const { return entries_; }
  void mark_removed(const IndexedEntry& entry);

 private:
  std::vector<IndexedEntry> entries_;
  std::unordered_map<std::string_view, std::uint32_t> by_dos_name_;
};

}  // namespace cw
