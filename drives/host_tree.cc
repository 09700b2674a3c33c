/*
 * Resolves DOS paths to open host directories and keeps each one in cache_ under its upper-cased
 * DOS path, so that later calls work on the same descriptor. directory() does the main work: it
 * starts at the deepest directory already open and takes one component at a time, by a hint if one
 * holds and by a lookup in the parent otherwise. The owner, pin and file system rules are applied
 * while a directory is being opened, not when it comes out of the cache. Pins, hints and crossing
 * ways therefore have to be in place before the first directory is opened.
 */
#include "drives/host_tree.h"

#include <errno.h>

#include "dos/dos_error.h"
#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "drives/host_folder_walk.h"
#include "host/entry_status.h"
#include "host/folder_identity.h"
#include "host/host_calls.h"
#include "host/host_errors.h"
#include "names/single_lookup.h"

namespace cw {
namespace {

// Builds the key of the first `count` components: drive T with {"temp", "a"} gives "T:" for 0,
// "T:\TEMP" for 1 and "T:\TEMP\A" for 2. Pins, hints and crossing ways are looked up by the same
// form.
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

// With single lookups, read_on_walk_ holds the descriptor and each call reads the directory
// afresh, replacing the index of the call before. Otherwise the index is read once, on first use,
// and served from then on.
DirectoryIndex::Range CachedIndex::entries() {
  if (read_on_walk_ >= 0) {
    index_ = DirectoryIndex::read(read_on_walk_);
    ++readings_;
  }
  read_if_unread();
  return index_.entries();
}

void CachedIndex::read_if_unread() {
  if (read_on_use_ < 0) return;
  index_ = DirectoryIndex::read(read_on_use_);
  ++readings_;
  // Cleared only after the read, so that a read that throws leaves the directory unread and the
  // next use tries again.
  read_on_use_ = -1;
}

// The slot is made before the root is opened and filled last. When a step in between throws, it
// stays null, and the next call tries the whole opening again.
HostDirectory& HostTree::root(char drive) {
  std::string key = cache_key(drive, {}, 0);
  auto& slot = cache_[key];
  if (!slot) {
    auto dir = std::make_unique<HostDirectory>();
    // A pinned root is compared with its pin, which the run took from a root that it
    // opened with every step checked: the path need not be walked again.
    dir->fd = pins_.find(key) ? drives_.open_root_to_compare(drive) : drives_.open_root(drive);
    int error = 0;
    const std::optional<EntryStatus> status = status_of(dir->fd.get(), "", &error);
    if (!status) raise_host_error(error, HostOperation::kDriveRoot);
    // The key and host path have to be set before check_pin(), which finds the pin by the one and
    // names the folder in its refusal by the other.
    dir->key = key;
    dir->host_path = drives_.host_directory(drive);
    check_pin(*dir, *status);
    dir->device = status->device;
    dir->inode = status->inode;
    dir->owner = status->owner;
    prepare(*dir);
    slot = std::move(dir);
  }
  return *slot;
}

// Turns every DosError into null, a refused pin or an unmapped letter included, so a caller cannot
// tell from the result why the root is out of reach.
HostDirectory* HostTree::root_if_reachable(char drive) {
  try {
    return &directory(drive, {});
  } catch (const DosError&) {
    return nullptr;
  }
}

HostDirectory& HostTree::directory(char drive, const std::vector<std::string>& components) {
  // The same directory as the call before (every entry of a purge): no keys to build.
  if (last_directory_ && drive == last_drive_ && components == last_components_)
    return *last_directory_;
  // From the deepest directory on the way that is open already (a pinned folder may have
  // been opened without the folders above it).
  HostDirectory* current = nullptr;
  // Searches from the full path upwards. For {A, B, C} with only A open, the hit comes at depth 1,
  // the loop's own step then lowers depth to 0, and the increment below makes it 1 again: the next
  // component to open is B. Without a hit depth ends at 0, and the walk begins at the root.
  std::size_t depth = components.size();
  for (; depth > 0 && !current; --depth) {
    const auto found = cache_.find(cache_key(drive, components, depth));
    if (found != cache_.end() && found->second) current = found->second.get();
  }
  if (current)
    ++depth;
  else
    current = &root(drive);
  for (; depth < components.size(); ++depth) {
    std::string key = cache_key(drive, components, depth + 1);
    // A null slot may be left here by an earlier attempt that threw, so it is the pointer that
    // counts, not the presence of the key.
    auto& slot = cache_[key];
    if (!slot) {
      const FileSystems file_systems = file_systems_for(key);
      std::optional<OpenedSubdirectory> opened =
          open_hinted(*current, key, components[depth], file_systems);
      std::string host_name;
      if (opened) {
        // The hint is certain to exist here: open_hinted() returns a folder only after finding one
        // under this very key.
        host_name = hints_.find(key)->host_name;
      } else {
        const IndexedEntry* entry = find(*current, components[depth]);
        // no_folder() always throws, so `entry` is not null past this point.
        if (!entry || entry->kind != EntryKind::kDirectory)
          no_folder(*current, components[depth], entry, SubdirectoryRefusal::kNone);
        host_name = entry->host_name;
        opened = open_subdirectory(current->fd.get(), current->device, host_name.c_str(), {},
                                   file_systems);
        // Swapped between the look and the open: what stands there now was never looked
        // at, so the folder is not "not there" either.
        if (opened->refusal == SubdirectoryRefusal::kChanged)
          throw RefusedWay(KeepReason::kOther, err::kPathNotFound,
                           "the folder " + current->host_path + "/" + host_name +
                               " was replaced while it was being opened",
                           current->host_path + "/" + host_name);
        // A host error says nothing about whether the folder exists, so it keeps its errno and
        // does not become the NoFolderThere that the remaining refusals end in.
        if (opened->refusal == SubdirectoryRefusal::kHostError)
          throw DosError(path_error_of(*opened), opened->host_errno);
        if (!opened->opened()) no_folder(*current, components[depth], entry, opened->refusal);
      }
      auto dir = std::make_unique<HostDirectory>();
      dir->key = std::move(key);
      dir->host_path = current->host_path + "/" + host_name;
      // Below a drive's root the same rule holds as on the way to it: another user's folder
      // never leads into a folder of someone else.
      if (is_unsafe_transition(current->owner, opened->status.owner))
        throw RefusedWay(KeepReason::kAnotherUsersFolder, err::kPathNotFound,
                         std::string(kUnsafeWayReason) + current->host_path +
                             " (a folder of user " + std::to_string(current->owner) + ") into " +
                             dir->host_path + " (a folder of user " +
                             std::to_string(opened->status.owner) +
                             "): another user's folder never leads a run into files that user "
                             "does not own",
                         dir->host_path);
      // The pin is compared with the status of the opened descriptor, not with a look by name, so
      // what was checked is what gets used.
      check_pin(*dir, opened->status);
      dir->fd = std::move(opened->fd);
      dir->device = opened->status.device;
      dir->inode = opened->status.inode;
      dir->owner = opened->status.owner;
      dir->host_name = std::move(host_name);
      prepare(*dir);
      // Cached only now, after the owner and pin checks: a refused folder never enters the cache,
      // and a later call meets the same checks again.
      slot = std::move(dir);
    }
    current = slot.get();
  }
  // Remembered only on success. The shortcut at the top compares components exactly, so the same
  // path in other letter case misses it and is found by its upper-cased key instead.
  last_drive_ = drive;
  last_components_ = components;
  last_directory_ = current;  // the cache never drops a directory, so this stays valid
  return *current;
}

// A hint only saves a lookup and is never taken at its word: the host name must be able to bear
// the DOS name, and the opened folder must have the hinted identity. Any mismatch or refusal gives
// nullopt, and the ordinary lookup then decides and reports the reason.
std::optional<OpenedSubdirectory> HostTree::open_hinted(const HostDirectory& parent,
                                                        const std::string& key,
                                                        std::string_view dos_name,
                                                        FileSystems file_systems) const {
  const HintedDirectory* hint = hints_.find(key);
  if (!hint || !may_bear_dos_name(hint->host_name, to_upper_ascii(dos_name))) return std::nullopt;
  OpenedSubdirectory opened =
      open_subdirectory(parent.fd.get(), parent.device, hint->host_name.c_str(), {}, file_systems);
  if (!opened.opened() || !hint->identity.matches(opened.status)) return std::nullopt;
  return opened;
}

// Confirms a hinted folder by one status call instead of a search of the directory. Only folders
// are answered this way; null sends the caller on to find_now().
const IndexedEntry* HostTree::find_hinted(HostDirectory& dir, std::string_view dos_name) {
  if (hints_.empty()) return nullptr;
  const std::string upper = to_upper_ascii(dos_name);
  const HintedDirectory* hint = hints_.find(dir.key + "\\" + upper);
  if (!hint || !may_bear_dos_name(hint->host_name, upper)) return nullptr;
  const std::optional<EntryStatus> status = status_of(dir.fd.get(), hint->host_name.c_str());
  if (!status || !status->is_directory() || !hint->identity.matches(*status)) return nullptr;
  IndexedEntry entry;
  entry.host_name = hint->host_name;
  entry.dos_name = upper;
  entry.kind = EntryKind::kDirectory;
  entry.hidden = hint->host_name.front() == '.';
  // The entry lives in dir.single, so the pointer returned here holds only until the next single
  // lookup in this directory. The status is kept beside it to spare may_enter() a second call.
  dir.single = std::move(entry);
  dir.single_status = status;
  return &*dir.single;
}

HostDirectory& HostTree::folder(std::string_view dos_path) {
  const DosPath path = make_absolute(dos_path, PathForm::kShaped, Wildcards::kRefused,
                                     [this](char letter) { return drives_.is_mapped(letter); });
  return directory(path.drive, path.components());
}

std::string HostTree::hints_for(std::string_view dos_path) {
  try {
    const DosPath path = make_absolute(dos_path, PathForm::kShaped, Wildcards::kRefused,
                                       [this](char letter) { return drives_.is_mapped(letter); });
    std::vector<std::string> components = path.components();
    // A drive's root has no name below the drive, so there is nothing to hint.
    if (components.empty()) return {};
    ResolutionHints hints;
    const std::string& last = components.back();
    components.pop_back();
    HostDirectory& above = directory(path.drive, components);
    for (std::size_t depth = 1; depth <= components.size(); ++depth) {
      const HostDirectory& dir = *cache_.at(cache_key(path.drive, components, depth));
      hints.add(dir.key, {dir.host_name, {dir.device, dir.inode}});
    }
    const IndexedEntry* entry = nullptr;
    if (lookups_ == Lookups::kIndexed) {
      above.index.read_if_unread();
      entry = above.index.index_.find(last);
    }
    if (entry && entry->kind == EntryKind::kDirectory) {
      const std::optional<EntryStatus> status = status_of(above.fd.get(), entry->host_name.c_str());
      if (status && status->is_directory())
        hints.add(above.key + "\\" + to_upper_ascii(last),
                  {entry->host_name, {status->device, status->inode}});
    }
    return hints.text();
  } catch (const DosError&) {
    // A path that cannot be resolved yields no hints instead of an error, since lookups work
    // without them.
    return {};
  }
}

const IndexedEntry* HostTree::find(HostDirectory& dir, std::string_view dos_name) {
  if (lookups_ == Lookups::kSingle) {
    if (const IndexedEntry* hinted = find_hinted(dir, dos_name)) return hinted;
    return find_now(dir, dos_name);
  }
  // Goes through reread() and not read_if_unread(), because only reread() stamps the index with
  // the current generation.
  if (dir.index.read_on_use_ >= 0) reread(dir);
  const IndexedEntry* entry = dir.index.index_.find(dos_name);
  // A miss counts only in an index of the current generation. With read_at 2 and generation_ 3,
  // the directory is read once more and stamped 3, so the next miss is answered without reading. A
  // hit is served from an older index as it stands.
  if (!entry && dir.read_at != generation_) {
    reread(dir);
    entry = dir.index.index_.find(dos_name);
  }
  return entry;
}

const IndexedEntry* HostTree::find_now(HostDirectory& dir, std::string_view dos_name) {
  dir.single = find_single(dir.fd.get(), dos_name);
  // Drops the status of an earlier hinted entry: may_enter() would otherwise judge the new entry
  // by it, as both sit in dir.single.
  dir.single_status.reset();
  return dir.single ? &*dir.single : nullptr;
}

// A directory without a pin passes. The refusal is a RefusedWay and not a plain "not found", so
// that a replaced folder is not taken for an absent one.
void HostTree::check_pin(const HostDirectory& dir, const EntryStatus& status) const {
  const FolderIdentity* pinned = pins_.find(dir.key);
  if (!pinned || pinned->matches(status)) return;
  throw RefusedWay(KeepReason::kOther, err::kPathNotFound,
                   "the folder " + dir.key + " (" + dir.host_path +
                       ") is not the one the run began with: it was replaced or moved meanwhile",
                   dir.host_path);
}

// Directories already in the cache are not compared with the new pins. Every pinned path also
// becomes a crossing way, so a pinned folder behind a mount point stays reachable; ways added
// earlier are kept.
void HostTree::use_pins(FolderPins pins) {
  pins_ = std::move(pins);
  for (const auto& [path, identity] : pins_.all()) cross_file_systems_on_way_to(path);
}

void HostTree::cross_file_systems_on_way_to(std::string key) {
  crossing_ways_.push_back(to_upper_ascii(key));
}

void HostTree::cross_file_systems_on_way_to_folder(std::string_view dos_path) {
  try {
    const DosPath path = make_absolute(dos_path, PathForm::kShaped, Wildcards::kRefused,
                                       [this](char letter) { return drives_.is_mapped(letter); });
    const std::vector<std::string> components = path.components();
    cross_file_systems_on_way_to(cache_key(path.drive, components, components.size()));
  } catch (const DosError&) {
    // No folder name at all: no way to cross.
  }
}

FileSystems HostTree::file_systems_for(char drive,
                                       const std::vector<std::string>& components) const {
  return file_systems_for(cache_key(drive, components, components.size()));
}

// Crossing is allowed for a way itself and the folders above it, not below it. With the way
// "T:\MNT\WORK", "T:\MNT" may cross and "T:\MNT\WORK\SUB" may not; "T:\MN" is no folder on the
// way, since the character after it is "T" and not a backslash.
FileSystems HostTree::file_systems_for(const std::string& key) const {
  for (const std::string& way : crossing_ways_)
    if (way == key || (way.starts_with(key) && way[key.size()] == '\\'))
      return FileSystems::kMayCross;
  return FileSystems::kSame;
}

// Throws on every path. The flag of NoFolderThere is true when nothing usable bears the name, and
// false when something is there that cannot be entered as a folder.
void HostTree::no_folder(HostDirectory& parent, std::string_view dos_name,
                         const IndexedEntry* entry, SubdirectoryRefusal refusal) const {
  if (!entry || refusal == SubdirectoryRefusal::kMissing)
    throw NoFolderThere(true, parent.host_path + " holds no entry that DOS names " +
                                  to_upper_ascii(dos_name) + " (or two that share that name)");
  const std::string path = parent.host_path + "/" + entry->host_name;
  // Asked afresh to word the message by what stands there now; when the status fails, the entry's
  // kind and the refusal decide.
  const std::optional<EntryStatus> status = status_of(parent.fd.get(), entry->host_name.c_str());
  std::string what = "is not a folder";
  if (status && status->is_link())
    what = "is a symbolic link, which is never followed below a drive's root";
  else if (status && status->is_regular())
    what = "is a file, not a folder";
  else if (entry->kind == EntryKind::kSystem)
    what = "is a system entry (a FIFO, a socket or a device)";
  else if (refusal == SubdirectoryRefusal::kOtherFileSystem)
    what =
        "is a mount point (another file system), which is entered only on the way to the "
        "folder a run works in";
  throw NoFolderThere(false, path + " " + what);
}

void HostTree::verify_pins() {
  for (const auto& [path, identity] : pins_.all()) {
    std::vector<std::string> components;
    // Splits behind the "T:\" prefix: "T:\TEMP\SUB" gives "TEMP" from 3 to 7 and "SUB" from 8 to
    // 11. A bare "T:" gives no components, which stands for the root.
    for (std::size_t start = 3; start <= path.size() && path.size() > 2;) {
      std::size_t end = path.find('\\', start);
      if (end == std::string::npos) end = path.size();
      components.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    try {
      // The direct opening compares the pin itself; when it gives null, directory() goes step by
      // step and check_pin() compares.
      if (!open_pinned_directly(path[0], components)) directory(path[0], components);
    } catch (const RefusedWay&) {
      // RefusedWay is itself a DosError, so it has to be caught first, or its own reason and path
      // would be replaced by the general text below.
      throw;
    } catch (const DosError& failure) {
      throw RefusedWay(KeepReason::kOther, failure.number(),
                       "the folder " + path + " that the run began with cannot be found again (" +
                           described_error(failure.number()) + ")");
    }
  }
}

// Opens a pinned folder by its whole hinted way, such as "Temp/Sub", in one call, without opening
// the folders between. It needs a hint for every component and gives null whenever something does
// not fit, which leaves the matter to directory().
HostDirectory* HostTree::open_pinned_directly(char drive,
                                              const std::vector<std::string>& components) {
  if (components.empty() || hints_.empty()) return nullptr;
  std::string key = cache_key(drive, components, components.size());
  const FolderIdentity* pinned = pins_.find(key);
  if (!pinned) return nullptr;
  std::string way;
  const HintedDirectory* last = nullptr;
  for (std::size_t depth = 1; depth <= components.size(); ++depth) {
    last = hints_.find(cache_key(drive, components, depth));
    // A host name with a slash in it would add steps to the way that no component stands for.
    if (!last || last->host_name.find('/') != std::string::npos ||
        !may_bear_dos_name(last->host_name, to_upper_ascii(components[depth - 1])))
      return nullptr;
    way += (way.empty() ? "" : "/") + last->host_name;
  }
  HostDirectory& top = root(drive);
  UniqueFd fd(host_open_beneath(top.fd.get(), way.c_str()));
  if (!fd.valid()) return nullptr;
  const std::optional<EntryStatus> status = status_of(fd.get(), "");
  if (!status || !status->is_directory() || !cw::may_enter(*status, top.device) ||
      !pinned->matches(*status))
    return nullptr;
  auto dir = std::make_unique<HostDirectory>();
  dir->fd = std::move(fd);
  dir->device = status->device;
  dir->inode = status->inode;
  dir->owner = status->owner;
  dir->host_name = last->host_name;
  dir->host_path = top.host_path + "/" + way;
  dir->key = key;
  prepare(*dir);
  // Only the pinned folder enters the cache, not those above it. The key is moved here, after its
  // copy has gone into dir->key.
  auto& slot = cache_[std::move(key)];
  slot = std::move(dir);
  return slot.get();
}

// Needs dir.fd to be set, because the index keeps the bare descriptor number. Nothing is read yet:
// single lookups read at each walk, indexed ones at the first use.
void HostTree::prepare(HostDirectory& dir) {
  if (lookups_ == Lookups::kSingle)
    dir.index.read_on_walk_ = dir.fd.get();
  else
    dir.index.read_on_use_ = dir.fd.get();
}

void HostTree::reread(HostDirectory& dir) {
  dir.index.index_ = DirectoryIndex::read(dir.fd.get());
  ++dir.index.readings_;
  // The index is fresh, so the pending first read is cancelled; entries() would otherwise read the
  // directory a second time.
  dir.index.read_on_use_ = -1;
  dir.read_at = generation_;
}

bool HostTree::may_enter(const HostDirectory& parent, const IndexedEntry& entry) {
  // An entry that a hint gave was confirmed by a status asked a moment ago: no second one.
  if (parent.single && &entry == &*parent.single && parent.single_status)
    return cw::may_enter(*parent.single_status, parent.device);
  const std::optional<EntryStatus> status = status_of(parent.fd.get(), entry.host_name.c_str());
  // An entry whose status cannot be had, for instance because it is gone by now, may not be
  // entered.
  return status && cw::may_enter(*status, parent.device);
}

void HostTree::release_scans() {
  for (auto& [key, dir] : cache_)
    if (dir) dir->index.index_.release_scan();  // null: a folder found missing
}

}  // namespace cw
