// The directories that a listing's trees held, by identity.
//
// A directory cannot tell by its own times whether it arrived after a listing: they change
// whenever an entry comes or goes, and a folder moved in whole keeps old times inside. So
// the record of a listing keeps the inode numbers of the directories that were in the
// listed folder's trees then (all on the folder's own file system), and the next run keeps
// whole every directory it does not find among them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cw {

class KnownDirectories {
 public:
  // At most this many are kept: a tree with more directories has the rest kept whole, which
  // bounds the record and the memory of every process that reads it (8 MiB of numbers).
  static constexpr std::size_t kMost = std::size_t{1} << 20;

  KnownDirectories() = default;
  explicit KnownDirectories(std::vector<std::uint64_t> inodes);

  bool contains(ino_t inode) const;
  std::size_t size() const { return inodes_.size(); }
  bool empty() const { return inodes_.empty(); }
  // False once kMost was reached: some directories of the trees are not known.
  bool add(ino_t inode);
  // Sorts and drops doubles; contains() needs it after add().
  void seal();

  // The numbers in ascending order, one line each: the first one itself, every other as its
  // distance from the one before, which keeps the lines short.
  std::string text() const;
  // The numbers of `text` made by text(), in `count` lines; nullopt for anything else.
  static std::optional<KnownDirectories> parse(std::string_view text, std::size_t count);

 private:
  std::vector<std::uint64_t> inodes_;
};

}  // namespace cw
