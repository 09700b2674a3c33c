/*
 * Keeps inode numbers in a vector that is sorted and free of doubles once sealed, which lets
 * lookups use binary search and the text form store small distances. Numbers arrive through the
 * constructor, which seals at once, through add(), which needs a later seal(), or through parse().
 */
#include "safety/known_directories.h"

#include <algorithm>
#include <charconv>

namespace cw {

KnownDirectories::KnownDirectories(std::vector<std::uint64_t> inodes) : inodes_(std::move(inodes)) {
  seal();
}

bool KnownDirectories::contains(ino_t inode) const {
  return std::binary_search(inodes_.begin(), inodes_.end(), static_cast<std::uint64_t>(inode));
}

bool KnownDirectories::add(ino_t inode) {
  if (inodes_.size() >= kMost) return false;
  inodes_.push_back(inode);
  return true;
}

void KnownDirectories::seal() {
  std::sort(inodes_.begin(), inodes_.end());
  // unique drops only neighbouring doubles, so the sort must come first.
  inodes_.erase(std::unique(inodes_.begin(), inodes_.end()), inodes_.end());
}

std::string KnownDirectories::text() const {
  std::string text;
  text.reserve(inodes_.size() * 4);
  std::uint64_t previous = 0;
  char number[24];
  for (const std::uint64_t inode : inodes_) {
    const auto end = std::to_chars(number, number + sizeof number, inode - previous).ptr;
    text.append(number, end);
    text += '\n';
    previous = inode;
  }
  return text;
}

std::optional<KnownDirectories> KnownDirectories::parse(std::string_view text, std::size_t count) {
  // Checked before the reserve, so a damaged count cannot ask for huge memory.
  if (count > kMost) return std::nullopt;
  std::vector<std::uint64_t> inodes;
  inodes.reserve(count);
  std::uint64_t previous = 0;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at != end) {
    std::uint64_t step = 0;
    const auto [after, error] = std::from_chars(at, end, step);
    if (error != std::errc() || after == at || after == end || *after != '\n') return std::nullopt;
    // Ascending, each once: a distance of 0 (after the first) or one that wraps is damage.
    if ((!inodes.empty() && step == 0) || previous + step < previous) return std::nullopt;
    previous += step;
    if (inodes.size() == count) return std::nullopt;
    inodes.push_back(previous);
    at = after + 1;
  }
  if (inodes.size() != count) return std::nullopt;
  KnownDirectories known;
  // Already strictly ascending by the checks above, so no seal() is needed.
  known.inodes_ = std::move(inodes);
  return known;
}

}  // namespace cw
