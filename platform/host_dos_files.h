// DOS file services over host directories.
#pragma once

#include <sys/types.h>

#include <array>
#include <memory>
#include <optional>

#include "platform/dos_files.h"
#include "platform/dos_path.h"
#include "platform/host_tree.h"
#include "platform/unique_fd.h"

namespace cw {

class LineReader;
class LineWriter;
class FdSource;
class FdSink;

class HostDosFiles : public DosFiles {
 public:
  // `lookups` as for HostTree: the interpreter looks up only a few names per directory.
  explicit HostDosFiles(const DriveMap& drives, Lookups lookups = Lookups::kIndexed);
  ~HostDosFiles() override;

  void open(std::string_view name, int number, OpenMode mode) override;
  std::string read_line(int number) override;
  void write_line(int number, std::string_view text) override;
  bool at_end(int number) override;
  void close(int number) override;
  void delete_files(std::string_view name) override;
  void remove_directory(std::string_view path) override;
  bool any_open() const override;
  void close_all() override;

  // Opens a file as `open` does, without a file number: for the interpreter's output.
  // The descriptor is a regular file's; a symbolic link or any other kind raises 75.
  UniqueFd open_file(std::string_view name, OpenMode mode);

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
  void delete_match(HostDirectory& dir, const IndexedEntry& entry);

  HostTree tree_;
  std::array<std::unique_ptr<OpenFile>, kMaxFileNumber + 1> files_;
};

}  // namespace cw
