// The entries that running processes hold on the temp folder's file system, gathered once
// for a purge: the set that delete-files and remove-directory ask, the sealed file that
// hands it to the tree commands, and why the purge deletes nothing when it cannot be had.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "host/unique_fd.h"
#include "log/run_log.h"
#include "safety/held_entries.h"

namespace cw {

struct HeldForPurge {
  std::shared_ptr<const HeldEntries> held;
  // The sealed file that the tree commands inherit (kHeldFdVariable names it); none when
  // nothing is held.
  UniqueFd handed;
  // Why the purge deletes nothing: the set is not whole, or cannot be handed on.
  std::optional<std::string> refusal;
};

// Reads /proc for what every other process holds on `device`, and says in `log` what could
// not be read: /proc itself (a warning: entries in use are then not told apart, and the
// newcomer rule alone keeps what arrived since), or some processes (info). A reading that
// could not find out (no descriptor or memory left, an I/O error) or that overflowed the
// set refuses the purge: doubt keeps.
HeldForPurge gather_held_for_purge(dev_t device, RunLog& log);

}  // namespace cw
