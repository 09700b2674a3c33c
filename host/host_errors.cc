#include "host/host_errors.h"

#include <cerrno>
#include <cstdint>

#include "dos/dos_error.h"

namespace cw {
namespace {

using OperationSet = std::uint32_t;

constexpr OperationSet only(HostOperation operation) {
  return OperationSet{1} << static_cast<int>(operation);
}

constexpr OperationSet operator|(HostOperation a, HostOperation b) { return only(a) | only(b); }
constexpr OperationSet operator|(OperationSet a, HostOperation b) { return a | only(b); }

using Op = HostOperation;

// kStartProgram is the last enumerator.
constexpr OperationSet kEveryOperation = (only(Op::kStartProgram) << 1) - 1;
// Starting a program knows only "out of memory" and "illegal function call", so none
// of the general rules below apply to it.
constexpr OperationSet kFileOperations = kEveryOperation & ~only(Op::kStartProgram);
// Opens that create a missing file: ENOENT there means the directory is missing, and
// ENOSPC means no directory entry or inode is free.
constexpr OperationSet kCreatingOpens = Op::kOpenCreateOrKeep | Op::kOpenWriteLines;

struct Rule {
  int errno_value;
  OperationSet operations;
  int dos_error;
};

// Searched in order: the first rule naming both the errno and the operation wins, so the
// rules for particular operations come before the general ones.
constexpr Rule kRules[] = {
    {ENOMEM, only(Op::kStartProgram), err::kOutOfMemory},
    {EAGAIN, only(Op::kStartProgram), err::kOutOfMemory},

    // A drive whose host folder cannot be reached is a drive that is not ready.
    {ENOENT, only(Op::kDriveRoot), err::kDiskNotReady},
    {ENOTDIR, only(Op::kDriveRoot), err::kDiskNotReady},
    {EACCES, only(Op::kDriveRoot), err::kDiskNotReady},
    {EIO, only(Op::kDriveRoot), err::kDiskNotReady},

    {ENOENT, Op::kOpenReadLines | Op::kDeleteFile, err::kFileNotFound},
    {ENOENT, kCreatingOpens | Op::kRemoveDirectory | Op::kOpenDirectory, err::kPathNotFound},
    // A missing directory on the way to a file being deleted is a failed delete.
    {ENOTDIR, only(Op::kDeleteFile), err::kFileNotFound},

    {ENOSPC, only(Op::kWrite), err::kDiskFull},
    {EDQUOT, only(Op::kWrite), err::kDiskFull},
    // A file that may grow no further (a size limit) has, for DOS, run out of disk.
    {EFBIG, only(Op::kWrite), err::kDiskFull},
    {ENOSPC, kCreatingOpens, err::kTooManyFiles},
    {EDQUOT, kCreatingOpens, err::kTooManyFiles},

    // Refused. ELOOP is what O_NOFOLLOW reports for a symbolic link.
    {EACCES, kFileOperations, err::kPathFileAccess},
    {EPERM, kFileOperations, err::kPathFileAccess},
    {EBUSY, kFileOperations, err::kPathFileAccess},
    {ENOTEMPTY, kFileOperations, err::kPathFileAccess},
    {EEXIST, kFileOperations, err::kPathFileAccess},
    {ETXTBSY, kFileOperations, err::kPathFileAccess},
    {EISDIR, kFileOperations, err::kPathFileAccess},
    {ELOOP, kFileOperations, err::kPathFileAccess},

    {ENOTDIR, kFileOperations, err::kPathNotFound},
    {EROFS, kFileOperations, err::kPermissionDenied},
    {EIO, kFileOperations, err::kDeviceIoError},
    {EMFILE, kFileOperations, err::kTooManyFiles},
    {ENFILE, kFileOperations, err::kTooManyFiles},
    {ENAMETOOLONG, kFileOperations, err::kBadFileName},
};

// The number for any errno that no rule names, by operation.
int catch_all(HostOperation operation) {
  switch (operation) {
    case Op::kOpenCreateOrKeep:
      return err::kPathFileAccess;
    case Op::kOpenReadLines:
      return err::kFileNotFound;
    case Op::kOpenWriteLines:
      return err::kTooManyFiles;
    case Op::kRead:
      return err::kDeviceIoError;
    case Op::kWrite:
      return err::kDeviceIoError;
    case Op::kDeleteFile:
      return err::kFileNotFound;
    case Op::kRemoveDirectory:
      return err::kPathNotFound;
    case Op::kOpenDirectory:
      return err::kPathNotFound;
    case Op::kReadDirectory:
      return err::kPathNotFound;
    case Op::kDriveRoot:
      return err::kDiskNotReady;
    case Op::kStartProgram:
      return err::kIllegalFunctionCall;
  }
  return err::kIllegalFunctionCall;
}

}  // namespace

int dos_error_from_errno(int errno_value, HostOperation operation) {
  for (const Rule& rule : kRules) {
    if (rule.errno_value == errno_value && (rule.operations & only(operation)) != 0)
      return rule.dos_error;
  }
  return catch_all(operation);
}

void raise_host_error(int errno_value, HostOperation operation) {
  throw DosError(dos_error_from_errno(errno_value, operation), errno_value);
}

}  // namespace cw
