// Why an entry that a delete was asked for stays, as the file services tell it and the
// run's tally counts it. The log gives each kept entry in words; the tally, the summary
// and the text a child command hands the run give its reason by the short key of
// kept_key().
#pragma once

#include <cstddef>
#include <string_view>

namespace cw {

enum class KeepReason {
  kNewcomer,            // arrived after the previous listing began
  kYoung,               // younger than the minimum age
  kReadOnly,            // a read-only file at the top of the folder
  kSystemEntry,         // no file any more: a device, a pipe, a socket
  kChanged,             // named as a directory, and no directory any more
  kOtherFileSystem,     // a mount point or another file system: never entered
  kOpen,                // open in this program
  kInUse,               // a running process holds it
  kNotEmptied,          // a directory that entries inside it kept
  kRefusedByHost,       // the host refused to remove it
  kAnotherUsersFolder,  // the way to it steps through another user's folder
  kOther,               // any other reason (kept last: the count of reasons follows it)
};

inline constexpr std::size_t kKeepReasonCount = static_cast<std::size_t>(KeepReason::kOther) + 1;

// The short key of a reason ("newcomer", "read-only", ...), as the tally counts it.
std::string_view kept_key(KeepReason reason);

}  // namespace cw
