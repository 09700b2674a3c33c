// Opening a host folder by its path with every step checked: the way from "/" to a drive's
// root, which may pass through links that the user configured.
//
// The walk takes one component at a time relative to the folder before it, reads each
// symbolic link itself instead of letting the kernel follow it, and refuses an unsafe
// transition: a step out of a folder or link owned by a user other than root into a folder
// or link owned by someone else. Such a step is how another user's link (or folder) would
// lead a run into files that user does not own; alice's own folder stays fine to reach,
// her link into root's files does not. The rule is the one systemd-tmpfiles keeps for the
// same reason.
#pragma once

#include <errno.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dos/dos_error.h"
#include "dos/keep_reason.h"
#include "host/entry_status.h"
#include "host/unique_fd.h"

namespace cw {

// "a link of user 4242", "a folder of user 0", "a file of user 65533": whose entry it is.
std::string entry_owner_text(const EntryStatus& status);

// Whether a step from an entry owned by `from` into one owned by `to` is unsafe.
inline bool is_unsafe_transition(uid_t from, uid_t to) { return from != 0 && from != to; }

// The DOS error that a refused walk raises: an unsafe transition, or a folder that is not the
// one the run began with. The host error is ENOLINK, as systemd's path walk reports an
// unsafe transition, so that no caller takes the refusal for "not there".
// `where`, when known, is the host path of the folder or link that was refused;
// `reason` is how a kept entry that the refusal keeps is counted.
class RefusedWay : public DosError {
 public:
  RefusedWay(KeepReason reason, int number, std::string why, std::string where = {})
      : DosError(number, ENOLINK),
        reason_(reason),
        why_(std::move(why)),
        where_(std::move(where)) {}
  KeepReason reason() const { return reason_; }
  const std::string& why() const { return why_; }
  const std::string& where() const { return where_; }

 private:
  KeepReason reason_;
  std::string why_;
  std::string where_;
};

// How a refusal of the unsafe-transition rule begins, in the words of the log.
inline constexpr std::string_view kUnsafeWayReason = "the way to it steps from ";

struct HostFolderWalk {
  enum class Outcome {
    kOpened,
    kAbsent,     // a component is missing or no folder (ENOENT, ENOTDIR)
    kUnsafe,     // an unsafe transition on the way; `why` says where
    kUntrusted,  // an entry on the way that the walk's rule distrusts; `why` says whose
    kHostError,  // the host refused a step (host_errno), or a link loop
  };
  Outcome outcome = Outcome::kHostError;
  UniqueFd fd;           // the folder, open for reading, when opened (a file: O_PATH)
  EntryStatus status;    // of the folder (or file) opened
  int host_errno = 0;    // for kAbsent and kHostError
  std::string why;       // for kUnsafe and kUntrusted
  std::string resolved;  // the folder's path with every link resolved, when opened
};

// Opens the folder `path` (absolute, or relative to the working folder), following the
// symbolic links on the way itself (at most 40) and refusing unsafe transitions.
HostFolderWalk open_host_folder(std::string_view path);

// Why an entry on a walk's way may not be passed (its status, and its path as the walk has
// resolved it so far), or nullopt when it may.
using EntryDistrust =
    std::function<std::optional<std::string>(const EntryStatus& entry, const std::string& path)>;

// The same walk to `path`, which may end in a folder or a regular file, asking `distrust`
// of "/" and of every folder, link and file on the way (also of each link's target):
// kUntrusted at the first entry it distrusts. `distrust` takes the place of the
// unsafe-transition rule: it names the owners it trusts, so a step between two of them
// leads nowhere they could not go. A file is opened with O_PATH only.
HostFolderWalk walk_host_path(std::string_view path, const EntryDistrust& distrust);

}  // namespace cw
