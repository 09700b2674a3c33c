// Directories that the program has already found, handed to the interpreter it starts.
//
// The program reads the temp folder once to resolve the names it deletes. Each command it
// starts would otherwise read the whole folder again to find the one subdirectory it is
// given, which makes a purge of N subdirectories cost N reads of the folder. So the program
// names, in one environment string, the host name and identity (device, inode) of every
// directory on the command's paths, keyed by its DOS path. The interpreter uses a hint only
// after checking it against the host: the host name must bear that DOS name under the
// naming rule, and a status of that host name in the directory above must show a directory
// with that identity. Any mismatch, and every name without a hint, goes by the full lookup.
// A hint that passes names the entry that the program's own read of the directory gave
// that DOS name, the same answer by which the program deletes files there itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drives/path_records.h"
#include "host/child_environment.h"
#include "host/folder_identity.h"

namespace cw {

struct HintedDirectory {
  std::string host_name;    // its name in the directory above
  FolderIdentity identity;  // device and inode only: the text carries no birth time
};

class ResolutionHints {
 public:
  // The hints of a text made by text(); a record that cannot be read is left out, so a
  // damaged text only makes the interpreter look names up in full.
  static ResolutionHints parse(std::string_view text);

  // `dos_path` is the directory's upper-cased DOS path ("C:\WINDOWS\TEMP").
  void add(std::string dos_path, HintedDirectory directory);
  const HintedDirectory* find(std::string_view dos_path) const;
  bool empty() const { return hints_.empty(); }
  // In the text form of path records (drives/path_records.h), the tail the host name in
  // hexadecimal, so that no byte of it can be taken for a separator.
  std::string text() const;

 private:
  PathRecords<HintedDirectory> hints_;
};

// Whether `host_name` can bear `dos_name` (upper-cased) in some directory: as its plain
// name, its alias or its second alias. Which one it bears depends on the other entries.
bool may_bear_dos_name(std::string_view host_name, std::string_view dos_name);

}  // namespace cw
