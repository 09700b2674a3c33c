// DOS paths resolved onto host directories, one component at a time.
//
// Every component is looked up by its DOS name in the directory above it and
// opened relative to that directory's descriptor with O_NOFOLLOW, so a symbolic link is
// never passed through, and a component swapped for a link between two calls cannot
// redirect an operation. A directory on another file system (a mount point) is never
// entered. Directories read once stay cached, so deleting N named files from one
// directory reads it once, not N times.
//
// A tree that answers only a few lookups per directory (the interpreter, started once per
// command) builds no index: each lookup reads the directory once and keeps only the match
// (Lookups::kSingle). It resolves every name exactly as the index would. Such a tree can
// also be given the directories that the program starting it has found already
// (resolution_hint.h): a hint that the host confirms saves reading the directory above.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_error.h"
#include "drives/drive_map.h"
#include "drives/folder_pins.h"
#include "drives/resolution_hint.h"
#include "host/entry_status.h"
#include "host/unique_fd.h"
#include "names/directory_index.h"

namespace cw {

// How a tree looks names up in a directory.
enum class Lookups {
  kIndexed,  // through the directory's index, read once and kept: for many lookups
  kSingle,   // by reading the directory once per lookup, keeping no index: for a few
};

// The index that a HostTree keeps of one directory, as its users walk it.
class CachedIndex {
 public:
  // Every entry in directory order (see DirectoryIndex::entries). Without a kept index
  // (Lookups::kSingle) the directory is read afresh for each walk.
  DirectoryIndex::Range entries();
  void mark_removed(const IndexedEntry& entry) { index_.mark_removed(entry); }
  // How often the directory has been read into the index: an entry that the index gave
  // belongs to it only as long as this stays the same.
  std::uint64_t readings() const { return readings_; }

 private:
  friend class HostTree;
  // Reads the directory now when its index is asked for the first time: a folder that a
  // run only opens (to pin it, to list it through a command) is never read by the run.
  void read_if_unread();

  DirectoryIndex index_;
  int read_on_walk_ = -1;  // kSingle: the directory's descriptor, read by entries()
  int read_on_use_ = -1;   // kIndexed, not read yet: the directory's descriptor
  std::uint64_t readings_ = 0;
};

// A DOS path that names no folder the tree may enter (error 76, with no host error: the
// platform decided it): why(), for people, says what stands where the folder was looked
// for, and missing() whether nothing does.
class NoFolderThere : public DosError {
 public:
  NoFolderThere(bool missing, std::string why)
      : DosError(err::kPathNotFound), missing_(missing), why_(std::move(why)) {}
  bool missing() const { return missing_; }
  const std::string& why() const { return why_; }

 private:
  bool missing_;
  std::string why_;
};

struct HostDirectory {
  UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  std::string key;        // its upper-cased DOS path: "C:" for a root, "C:\WINDOWS" below
  std::string host_name;  // its name in the directory above; empty for a root
  CachedIndex index;
  std::uint64_t read_at = 0;           // the tree's generation when the index was read
  std::string host_path;               // for naming a program to start; never used to resolve
  std::optional<IndexedEntry> single;  // kSingle: the entry that find() gave last
  // kSingle: the status that confirmed `single` by its hint, asked of the host just then;
  // none when `single` came from a reading of the directory.
  std::optional<EntryStatus> single_status;
};

class HostTree {
 public:
  explicit HostTree(const DriveMap& drives, Lookups lookups = Lookups::kIndexed)
      : drives_(drives), lookups_(lookups) {}

  const DriveMap& drives() const { return drives_; }

  // The directory that `components` name below the drive's root (compared without regard
  // to letter case). Raises 68 or 71 for the drive, NoFolderThere (76) when a component is
  // missing, ambiguous, not a directory, or on another file system (except on a way that
  // may cross, below); a refusal of the host by its errno.
  HostDirectory& directory(char drive, const std::vector<std::string>& components);
  // The root of `drive`, or nullptr when it cannot be reached (unmapped, missing, refused).
  HostDirectory* root_if_reachable(char drive);
  // The directory that the DOS path `dos_path` names with all its components, the last one
  // included (a temp directory path such as "C:\WINDOWS\TEMP\"), shaped as the opens shape
  // it. Raises as make_absolute and directory() do.
  HostDirectory& folder(std::string_view dos_path);

  // The entry of `dir` with this DOS name, or nullptr. When it is not in the index and the
  // directory may have changed from outside since the index was read, the index is read
  // again once. With Lookups::kSingle the directory is read for every call, and the entry
  // stays valid up to the next find() in the same directory.
  const IndexedEntry* find(HostDirectory& dir, std::string_view dos_name);

  // The entry of `dir` with this DOS name as the host has it at this moment, whatever the
  // tree has read before: the directory is read for this lookup alone. Valid up to the
  // next lookup in `dir`; it belongs to no index.
  const IndexedEntry* find_now(HostDirectory& dir, std::string_view dos_name);

  // Kept by a Lookups::kSingle tree: directories that another process resolved, used by
  // directory() and find() once the host confirms them (see resolution_hint.h).
  void use_hints(ResolutionHints hints) { hints_ = std::move(hints); }

  // The folders that the run which started this process pinned: each one, when this tree
  // opens it, must be that very folder, or the open raises RefusedWay (a folder swapped
  // meanwhile). verify_pins() opens every pinned folder now, so that a command that has
  // verified them works beneath those folders for as long as it lasts.
  // Each pinned folder's way may cross file systems (see cross_file_systems_on_way_to).
  void use_pins(FolderPins pins);
  void verify_pins();

  // The folder with the upper-cased DOS path `key` ("C:\WINDOWS\TEMP") may be a mount
  // point, and so may each folder on the way down to it from its drive's root: the scratch
  // folder that a run works in may be a file system of its own (a tmpfs), or lie on one.
  // Below it, nothing on another file system is ever entered.
  void cross_file_systems_on_way_to(std::string key);
  // The same for the folder that the DOS path `dos_path` names with all its components (a
  // temp directory path); nothing when it names none.
  void cross_file_systems_on_way_to_folder(std::string_view dos_path);
  // Whether the folder that `components` name below the drive's root may be opened on
  // another file system than the folder above it: only on such a way.
  FileSystems file_systems_for(char drive, const std::vector<std::string>& components) const;

  // The hints for the directories on `dos_path` as this tree has them: every directory
  // above its last component, and that component too when the index of the directory
  // above (read earlier, never read again for this) has it as a directory. Directories are
  // opened as directory() opens them; the text is empty when the path resolves to none.
  std::string hints_for(std::string_view dos_path);

  // Closes the directory streams that lookups keep open between finds, in every directory
  // of the tree: their descriptors are free for what comes next, at the price of a stream
  // opened again by the next lookup.
  void release_scans();

  // Something outside this process (a child command) may have changed directories.
  void note_outside_changes() { ++generation_; }
  // This process added an entry to `dir`: read the index again at the next miss.
  void note_added(HostDirectory& dir) { dir.read_at = 0; }

  // Whether `entry` of `parent` is, as the host has it now, a directory that DOS may enter
  // (see may_enter in entry_status.h).
  static bool may_enter(const HostDirectory& parent, const IndexedEntry& entry);

 private:
  HostDirectory& root(char drive);
  // Raises RefusedWay when `dir` is a pinned folder and not the one pinned.
  void check_pin(const HostDirectory& dir, const EntryStatus& status) const;
  // Makes a newly opened directory ready for lookups.
  void prepare(HostDirectory& dir);
  void reread(HostDirectory& dir);
  // The subdirectory `dos_name` of `parent` opened by its hint, when the host confirms it.
  std::optional<OpenedSubdirectory> open_hinted(const HostDirectory& parent, const std::string& key,
                                                std::string_view dos_name,
                                                FileSystems file_systems) const;
  // Whether the folder `key` lies on a way that may cross file systems.
  FileSystems file_systems_for(const std::string& key) const;
  // Raises NoFolderThere for the component `dos_name` of `parent`, which names `entry` (or
  // nothing) and which open_subdirectory refused for `refusal` (kNone: not tried).
  [[noreturn]] void no_folder(HostDirectory& parent, std::string_view dos_name,
                              const IndexedEntry* entry, SubdirectoryRefusal refusal) const;
  // The entry `dos_name` of `dir` by its hint, when the host confirms it, kept in dir.single.
  const IndexedEntry* find_hinted(HostDirectory& dir, std::string_view dos_name);
  // The pinned folder that `components` name below the drive's root, opened in one call by
  // the host names that the hints give for the whole way (host_open_beneath: no link, no
  // mount, nothing above the root) and kept when it is the pinned folder itself. Null when
  // the hints do not give the way, the host cannot open it so, or what it opened is not the
  // pinned folder: the components are then walked one at a time, every step checked.
  HostDirectory* open_pinned_directly(char drive, const std::vector<std::string>& components);

  const DriveMap& drives_;
  const Lookups lookups_;
  std::uint64_t generation_ = 1;
  std::map<std::string, std::unique_ptr<HostDirectory>> cache_;
  ResolutionHints hints_;
  FolderPins pins_;
  std::vector<std::string> crossing_ways_;
  // The directory that directory() gave last, and what it was asked for.
  char last_drive_ = 0;
  std::vector<std::string> last_components_;
  HostDirectory* last_directory_ = nullptr;
};

}  // namespace cw
