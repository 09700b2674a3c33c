// The census of a listed folder's directories, taken right after its listing.
#pragma once

#include <sys/types.h>

#include <ctime>

#include "safety/known_directories.h"

namespace cw {

struct DirectoryCensus {
  KnownDirectories known;
  // False when some directory could not be looked at (the host refused, no descriptor was
  // left, the tree moved while it was walked, too many directories): those stay unknown.
  bool complete = true;
};

// Every directory below the folder open at `folder_fd` (on `device`), at any depth, that has
// not changed since `moment`: its status-change time lies before it, read after its entries
// were. Such a directory held, at the moment, the very entries that were read, and was
// where the walk found it (a move changes the moved directory's status time too). A
// directory changed since is left out and not entered, so the next run keeps it whole.
// The walk enters only what DOS enters (no link, no other file system), holds one
// directory open at a time and climbs back through "..", checked against the directory it
// came from, so neither depth nor width exhausts descriptors or stack. A status call per
// directory; a directory whose link count says it has no subdirectories is not read, and
// files cost nothing but their place in the read of a directory that is.
DirectoryCensus take_directory_census(int folder_fd, dev_t device, const timespec& moment);

}  // namespace cw
