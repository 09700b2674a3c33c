#include "platform/host_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/mount_point.h"
#include "platform/single_lookup.h"

namespace cw {
namespace {

std::string cache_key(char drive, const std::vector<std::string>& components, std::size_t count) {
  std::string key(1, drive);
  key += ':';
  for (std::size_t i = 0; i < count; ++i) {
    key += '\\';
    key += to_upper_ascii(components[i]);
  }
  return key;
}

dev_t device_of(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) raise(err::kPathNotFound);
  return st.st_dev;
}

}  // namespace

DirectoryIndex::Range HostIndex::entries() {
  if (read_on_walk_ >= 0) index_ = DirectoryIndex::read(read_on_walk_);
  return index_.entries();
}

HostDirectory& HostTree::root(char drive) {
  std::string key = cache_key(drive, {}, 0);
  auto& slot = cache_[key];
  if (!slot) {
    auto dir = std::make_unique<HostDirectory>();
    dir->fd = drives_.open_root(drive);
    struct stat st;
    if (fstat(dir->fd.get(), &st) != 0) raise(err::kDiskNotReady);
    dir->device = st.st_dev;
    dir->host_path = drives_.host_directory(drive);
    prepare(*dir);
    slot = std::move(dir);
  }
  return *slot;
}

HostDirectory& HostTree::directory(char drive, const std::vector<std::string>& components) {
  HostDirectory* current = &root(drive);
  for (std::size_t depth = 0; depth < components.size(); ++depth) {
    auto& slot = cache_[cache_key(drive, components, depth + 1)];
    if (!slot) {
      const IndexedEntry* entry = find(*current, components[depth]);
      if (!entry || entry->kind != EntryKind::kDirectory) raise(err::kPathNotFound);
      auto dir = std::make_unique<HostDirectory>();
      dir->fd = UniqueFd(openat(current->fd.get(), entry->host_name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dir->fd.valid()) raise(err::kPathNotFound);
      dir->device = device_of(dir->fd.get());
      // A mount point, of another file system or a bind mount of this one, is never entered.
      if (dir->device != current->device || is_mount_root(dir->fd.get(), ""))
        raise(err::kPathNotFound);
      dir->host_path = current->host_path + "/" + entry->host_name;
      prepare(*dir);
      slot = std::move(dir);
    }
    current = slot.get();
  }
  return *current;
}

const IndexedEntry* HostTree::find(HostDirectory& dir, std::string_view dos_name) {
  if (lookups_ == Lookups::kSingle) {
    dir.single = find_single(dir.fd.get(), dos_name);
    return dir.single ? &*dir.single : nullptr;
  }
  const IndexedEntry* entry = dir.index.index_.find(dos_name);
  if (!entry && dir.read_at != generation_) {
    reread(dir);
    entry = dir.index.index_.find(dos_name);
  }
  return entry;
}

void HostTree::prepare(HostDirectory& dir) {
  if (lookups_ == Lookups::kSingle)
    dir.index.read_on_walk_ = dir.fd.get();
  else
    reread(dir);
}

void HostTree::reread(HostDirectory& dir) {
  dir.index.index_ = DirectoryIndex::read(dir.fd.get());
  dir.read_at = generation_;
}

bool HostTree::same_file_system(const HostDirectory& parent, const IndexedEntry& entry) {
  struct stat st;
  if (fstatat(parent.fd.get(), entry.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      is_mount_root(parent.fd.get(), entry.host_name.c_str()))
    return false;
  return st.st_dev == parent.device;
}

}  // namespace cw
