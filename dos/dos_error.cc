/*
 * Maps error numbers to fixed message texts, which the log form and what() both reuse, and judges
 * from the host's errno whether a failure means a missing entry.
 */
#include "dos/dos_error.h"

#include <errno.h>

namespace cw {

// Each view points at a string literal, so it stays valid after the call; text built here at run
// time would dangle.
std::string_view message_text(int number) {
  switch (number) {
    case err::kIllegalFunctionCall:
      return "Illegal function call";
    case err::kOutOfMemory:
      return "Out of memory";
    case err::kOutOfStringSpace:
      return "Out of string space";
    case err::kBadFileNumber:
      return "Bad file name or number";
    case err::kFileNotFound:
      return "File not found";
    case err::kFileAlreadyOpen:
      return "File already open";
    case err::kDeviceIoError:
      return "Device I/O error";
    case err::kDiskFull:
      return "Disk full";
    case err::kInputPastEnd:
      return "Input past end of file";
    case err::kBadFileName:
      return "Bad file name";
    case err::kTooManyFiles:
      return "Too many files";
    case err::kDeviceUnavailable:
      return "Device unavailable";
    case err::kPermissionDenied:
      return "Permission denied";
    case err::kDiskNotReady:
      return "Disk not ready";
    case err::kDiskMediaError:
      return "Disk-media error";
    case err::kPathFileAccess:
      return "Path/File access error";
    case err::kPathNotFound:
      return "Path not found";
    default:
      return "Unprintable error";
  }
}

std::string described_error(int number) {
  return "error " + std::to_string(number) + " (" + std::string(message_text(number)) + ")";
}

// The error number plays no part: 75 with ENOENT says absent, 75 with EACCES does not.
bool DosError::says_absent() const {
  return host_errno_ == 0 || host_errno_ == ENOENT || host_errno_ == ENOTDIR;
}

// data() drops the length, so each message must end in a NUL, as literals do.
const char* DosError::what() const noexcept { return message_text(number_).data(); }

}  // namespace cw
