// The folders a run works in, pinned by their host identity from the first look to the last
// delete.
//
// A run looks its temp folder up once. Every command it starts (the listing, each tree
// removal) is another process that would otherwise find the folder again by name, and a
// folder swapped for a link or another folder meanwhile would lead it elsewhere. So the run
// hands each command the identity (device, inode, birth time) of every folder it must find:
// the temp folder and the drive roots it works on. The command opens each one as it always
// does, compares, and does nothing at all when one differs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drives/path_records.h"
#include "host/child_environment.h"
#include "host/folder_identity.h"

namespace cw {

class FolderPins {
 public:
  // The pins of a text made by text(); nullopt when any record cannot be read, or when it
  // holds none: a damaged text must make a command refuse, never let it go unchecked.
  static std::optional<FolderPins> parse(std::string_view text);

  // `dos_path` is the folder's upper-cased DOS path: "T:" for a drive's root, "T:\TEMP".
  void add(std::string dos_path, FolderIdentity identity);
  const FolderIdentity* find(std::string_view dos_path) const;
  const std::vector<std::pair<std::string, FolderIdentity>>& all() const { return pins_.all(); }
  bool empty() const { return pins_.empty(); }
  // In the text form of path records (drives/path_records.h), the tail
  // "SECONDS.NANOSECONDS" when the birth time is known.
  std::string text() const;

 private:
  PathRecords<FolderIdentity> pins_;
};

}  // namespace cw
