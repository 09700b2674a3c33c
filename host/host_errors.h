// The one place where a host errno value becomes a DOS error number.
#pragma once

namespace cw {

// The host call that failed; the same errno can mean different things per operation
// (ENOENT is a missing file for an open of read-lines but a missing directory for an
// open that would create the file).
enum class HostOperation {
  kOpenCreateOrKeep,
  kOpenReadLines,
  kOpenWriteLines,
  kRead,
  kWrite,
  kDeleteFile,
  kRemoveDirectory,
  kOpenDirectory,
  kReadDirectory,
  kDriveRoot,
  kStartProgram,
};

// The DOS error number for `errno_value` reported by `operation`. Every value maps to
// some number: one the operation does not name falls to that operation's catch-all.
int dos_error_from_errno(int errno_value, HostOperation operation);

// Raises the DosError for `errno_value` reported by `operation`.
[[noreturn]] void raise_host_error(int errno_value, HostOperation operation);

}  // namespace cw
