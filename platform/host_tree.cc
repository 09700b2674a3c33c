/*
 * Turns DOS directory paths into open host directories, walking one component at a time from the
 * drive root and caching each directory it opens. Names are found in an index read when the
 * directory is prepared or, in single-lookup mode, by asking the host on every call. An index
 * whose read_at differs from generation_ is read again only once a name is missed in it.
 */
#include "platform/host_tree.h"

#include <errno.h>

#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/entry_status.h"
#include "platform/host_errors.h"
#include "platform/single_lookup.h"

namespace cw {
namespace {

// Upper-casing lets spellings that differ only in ASCII case share one slot: drive C with "Temp",
// "logs" and count 2 gives C:\TEMP\LOGS.
std::string cache_key(char drive, const std::vector<std::string>& components, std::size_t count) {
  std::string key(1, drive);
  key += ':';
  for (std::size_t i = 0; i < count; ++i) {
    key += '\\';
    key += to_upper_ascii(components[i]);
  }
  return key;
}

}  // namespace

DirectoryIndex::Range CachedIndex::entries() {
  // Set only in single-lookup mode, where prepare() reads no index, so each call reads the
  // directory afresh.
  if (read_on_walk_ >= 0) index_ = DirectoryIndex::read(read_on_walk_);
  return index_.entries();
}

HostDirectory& HostTree::root(char drive) {
  std::string key = cache_key(drive, {}, 0);
  auto& slot = cache_[key];
  if (!slot) {
    auto dir = std::make_unique<HostDirectory>();
    dir->fd = drives_.open_root(drive);
    int error = 0;
    const std::optional<EntryStatus> status = status_of(dir->fd.get(), "", &error);
    if (!status) raise_host_error(error, HostOperation::kDriveRoot);
    dir->device = status->device;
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
      OpenedSubdirectory opened =
          open_subdirectory(current->fd.get(), current->device, entry->host_name.c_str());
      if (!opened.opened()) raise(path_error_of(opened));
      auto dir = std::make_unique<HostDirectory>();
      dir->fd = std::move(opened.fd);
      dir->device = opened.status.device;
      dir->host_path = current->host_path + "/" + entry->host_name;
      prepare(*dir);
      // Filled last: a raise above leaves the slot null, and the next call tries again.
      slot = std::move(dir);
    }
    current = slot.get();
  }
  return *current;
}

const IndexedEntry* HostTree::find(HostDirectory& dir, std::string_view dos_name) {
  if (lookups_ == Lookups::kSingle) return find_now(dir, dos_name);
  const IndexedEntry* entry = dir.index.index_.find(dos_name);
  // A hit is served even from an old index. A miss rereads at most once per generation, so
  // repeated misses stay cheap.
  if (!entry && dir.read_at != generation_) {
    reread(dir);
    entry = dir.index.index_.find(dos_name);
  }
  return entry;
}

const IndexedEntry* HostTree::find_now(HostDirectory& dir, std::string_view dos_name) {
  // The result lives in the directory, so the next lookup there overwrites what an earlier
  // returned pointer refers to.
  dir.single = find_single(dir.fd.get(), dos_name);
  return dir.single ? &*dir.single : nullptr;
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

bool HostTree::may_enter(const HostDirectory& parent, const IndexedEntry& entry) {
  const std::optional<EntryStatus> status = status_of(parent.fd.get(), entry.host_name.c_str());
  return status && cw::may_enter(*status, parent.device);
}

}  // namespace cw
