#include "platform/directory_index.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/host_errors.h"
#include "platform/unique_fd.h"

namespace cw {
namespace {

EntryKind kind_from_mode(mode_t mode) {
  if (S_ISREG(mode) || S_ISLNK(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kSystem;
}

EntryKind kind_of(int dir_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
    case DT_LNK:
      return EntryKind::kFile;
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_UNKNOWN: {
      struct stat st;
      if (fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kSystem;
      return kind_from_mode(st.st_mode);
    }
    default:
      return EntryKind::kSystem;
  }
}

}  // namespace

DirectoryIndex DirectoryIndex::read(int dir_fd) {
  // A second descriptor, so that reading does not move the caller's position.
  UniqueFd own(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own.valid()) raise(dos_error_from_errno(errno, HostOperation::kReadDirectory));
  DIR* dir = fdopendir(own.get());
  if (!dir) raise(dos_error_from_errno(errno, HostOperation::kReadDirectory));
  own.release();

  DirectoryIndex index;
  std::vector<std::string> host_names;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    IndexedEntry indexed;
    indexed.kind = kind_of(dirfd(dir), *entry);
    indexed.hidden = name.front() == '.';
    indexed.host_name = name;
    host_names.emplace_back(name);
    index.entries_.push_back(std::move(indexed));
    errno = 0;
  }
  const int read_errno = errno;
  closedir(dir);
  if (read_errno != 0) raise(dos_error_from_errno(read_errno, HostOperation::kReadDirectory));

  std::vector<std::string> dos_names = dos_names_of(host_names);
  index.by_dos_name_.reserve(index.entries_.size());
  for (std::uint32_t i = 0; i < index.entries_.size(); ++i) {
    IndexedEntry& entry = index.entries_[i];
    entry.dos_name = std::move(dos_names[i]);
    auto [it, inserted] = index.by_dos_name_.emplace(entry.dos_name, i);
    if (!inserted) {
      entry.ambiguous = true;
      index.entries_[it->second].ambiguous = true;
    }
  }
  return index;
}

const IndexedEntry* DirectoryIndex::find(std::string_view dos_name) const {
  auto it = by_dos_name_.find(to_upper_ascii(dos_name));
  if (it == by_dos_name_.end()) return nullptr;
  const IndexedEntry& entry = entries_[it->second];
  if (entry.ambiguous || entry.removed) return nullptr;
  return &entry;
}

void DirectoryIndex::mark_removed(const IndexedEntry& entry) {
  const_cast<IndexedEntry&>(entry).removed = true;
}

}  // namespace cw
