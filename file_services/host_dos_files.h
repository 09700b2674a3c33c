// DOS file services over host directories.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos_files.h"
#include "dos/dos_path.h"
#include "dos/file_events.h"
#include "drives/host_tree.h"
#include "host/host_errors.h"
#include "host/unique_fd.h"
#include "safety/held_entries.h"
#include "safety/newcomer_rule.h"

namespace cw {

class LineReader;
class LineWriter;
class FdSource;
class FdSink;
class RefusedWay;

// Whether delete-files may match `entry` at all: a file (a link counts as one) that is
// neither hidden, nor gone, nor sharing its DOS name with another entry.
bool is_deletable_match(const IndexedEntry& entry);

// Delete-files of one matched entry in three parts, so that the host's part can run on
// another thread ahead of the step that asks for it (deletions_ahead_on_host.h): prepared
// on the calling thread, carried out anywhere, finished on the calling thread again.
struct PreparedDeletion {
  HostDirectory* dir = nullptr;
  const IndexedEntry* entry = nullptr;  // of dir's index while its readings stay `readings`
  std::uint64_t readings = 0;
  std::string host_name;
  bool pattern = false;  // matched by a pattern: a newcomer is passed over
  std::vector<std::pair<dev_t, ino_t>> open_files;  // the program's open files, then
};

struct DeletionResult {
  enum class Kind {
    kDeleted,     // unlinked; `size` is what its status said
    kKept,        // stays for `reason` (`why`); delete-files raises `error`
    kPassedOver,  // a newcomer that a pattern matched: no match, and no error
    kNoStatus,    // its status could not be asked; `error` is the host's errno
  };
  Kind kind = Kind::kNoStatus;
  int error = 0;
  KeepReason reason = KeepReason::kOther;
  std::string why;
  std::uint64_t size = 0;
};

class HostDosFiles : public DosFiles {
 public:
  // `lookups` as for HostTree: the interpreter looks up only a few names per directory.
  explicit HostDosFiles(const DriveMap& drives, Lookups lookups = Lookups::kIndexed);
  ~HostDosFiles() override;

  void open(std::string_view name, int number, OpenMode mode) override;
  std::string read_line(int number) override;
  void write_line(int number, std::string_view text) override;
  bool at_end(int number) override;
  bool last_line_whole(int number) override;
  void close(int number) override;
  void delete_files(std::string_view name) override;
  void remove_directory(std::string_view path) override;
  bool any_open() const override;
  void close_all() override;

  // Opens a file as `open` does, without a file number: for the interpreter's output.
  // The descriptor is a regular file's; a symbolic link or any other kind raises 75.
  UniqueFd open_file(std::string_view name, OpenMode mode);

  // The files whose existence and kind are always asked of the host at the moment of use,
  // never of a directory read earlier (the program's own files, which a child command or
  // another process may create, replace or remove at any time). DOS paths, made absolute.
  void look_up_now(const std::vector<std::string>& dos_paths);

  // While a rule is set, delete-files and remove-directory never remove a newcomer: an
  // entry that arrived at or after the moment the rule names is refused (75), whatever its
  // name.
  void set_newcomer_rule(std::optional<NewcomerRule> rule) { newcomer_rule_ = std::move(rule); }
  const std::optional<NewcomerRule>& newcomer_rule() const { return newcomer_rule_; }
  // While a set is given, they never remove an entry that a running process holds (75).
  void set_held_entries(std::shared_ptr<const HeldEntries> held) { held_ = std::move(held); }
  const std::shared_ptr<const HeldEntries>& held_entries() const { return held_; }
  // Told of every entry that delete-files or remove-directory deletes or keeps; none when
  // null.
  void set_events(FileEvents* events) { events_ = events; }

  // The deletion that delete_files(name) would make now, for a name without wildcards that
  // names a file delete-files may match; nullopt for any other name (the caller then calls
  // delete_files at its step). Changes nothing on the host.
  std::optional<PreparedDeletion> prepare_deletion(std::string_view name);
  // The host's part: the entry's status, the one decision, the unlink. Safe on any thread
  // while nothing else changes this object's newcomer rule.
  DeletionResult carry_out(const PreparedDeletion& prepared) const;
  // What delete-files then does on the calling thread: the index, the watcher, the DOS
  // error it raises. False when a pattern passed over a newcomer.
  bool finish(const PreparedDeletion& prepared, const DeletionResult& result);

  // A child command may have changed directories: cached indexes are read again on a miss.
  void note_outside_changes() { tree_.note_outside_changes(); }
  HostTree& tree() { return tree_; }

 private:
  struct OpenFile;

  DosPath absolute(std::string_view name, PathForm form, Wildcards wildcards) const;
  OpenFile& open_number(int number);
  OpenFile* find_open(int number) const;
  bool is_open_file(dev_t device, ino_t inode) const;
  UniqueFd open_host_file(HostDirectory& dir, const DosPath& path, OpenMode mode);
  UniqueFd open_for_writing(HostDirectory& dir, const char* host, HostOperation operation);
  // The entry that `path` names in `dir`: asked of the host now for the files of
  // look_up_now(), else through the tree's index.
  const IndexedEntry* find_entry(HostDirectory& dir, const DosPath& path);
  [[noreturn]] void raise_gone_or_host_error(HostDirectory& dir, const IndexedEntry& entry,
                                             int error, HostOperation operation);
  // Deletes one entry that delete-files matched, or raises why it stays. With a pattern a
  // newcomer is passed over instead (false): the previous listing never saw it.
  bool delete_match(HostDirectory& dir, const IndexedEntry& entry, bool pattern = false);
  PreparedDeletion prepared_for(HostDirectory& dir, const IndexedEntry& entry, bool pattern) const;

  HostTree tree_;
  std::vector<DosPath> looked_up_now_;
  std::optional<NewcomerRule> newcomer_rule_;
  std::shared_ptr<const HeldEntries> held_;
  FileEvents* events_ = nullptr;
  // Tells the watcher that what `dos_path` names stays: its way was refused.
  void kept_on_the_way(std::string_view dos_path, const RefusedWay& refused);
  // Tells the watcher that the entry `host` of `dir` stays, then raises `error`.
  [[noreturn]] void keep(const HostDirectory& dir, std::string_view host, KeepReason reason,
                         std::string_view why, int error);
  std::array<std::unique_ptr<OpenFile>, kMaxFileNumber + 1> files_;
  std::vector<int> open_numbers_;  // the numbers in use, so that a deletion checks only them
};

}  // namespace cw
