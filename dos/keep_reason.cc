/*
 * Turns each reason into a fixed text through one switch without a default; the views point at
 * string literals, so they stay valid for the whole run.
 */
#include "dos/keep_reason.h"

namespace cw {

std::string_view kept_key(KeepReason reason) {
  switch (reason) {
    case KeepReason::kNewcomer:
      return "newcomer";
    case KeepReason::kYoung:
      return "young";
    case KeepReason::kReadOnly:
      return "read-only";
    case KeepReason::kSystemEntry:
      return "system entry";
    case KeepReason::kChanged:
      return "changed";
    case KeepReason::kOtherFileSystem:
      return "other file system";
    case KeepReason::kOpen:
      return "open";
    case KeepReason::kInUse:
      return "in use";
    case KeepReason::kNotEmptied:
      return "not emptied";
    case KeepReason::kRefusedByHost:
      return "refused by the host";
    case KeepReason::kAnotherUsersFolder:
      return "another user's folder on the way";
    case KeepReason::kOther:
      break;
  }
  // Reached by kOther and by a value outside the enumerators, so the caller gets a usable key
  // either way.
  return "other";
}

}  // namespace cw
