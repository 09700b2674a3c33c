#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "dos/dos_error.h"
#include "host/host_errors.h"

namespace cw {
namespace {

using Op = HostOperation;

struct Row {
  int errno_value;
  Op operation;
  int expected;
};

const Row kRows[] = {
    // Refused, whatever the file operation.
    {EACCES, Op::kOpenCreateOrKeep, 75},
    {EPERM, Op::kOpenReadLines, 75},
    {EBUSY, Op::kOpenWriteLines, 75},
    {EACCES, Op::kRead, 75},
    {EACCES, Op::kWrite, 75},
    {EPERM, Op::kDeleteFile, 75},
    {EISDIR, Op::kDeleteFile, 75},
    {ENOTEMPTY, Op::kRemoveDirectory, 75},
    {EEXIST, Op::kRemoveDirectory, 75},
    {EBUSY, Op::kRemoveDirectory, 75},
    {ETXTBSY, Op::kOpenWriteLines, 75},
    {EISDIR, Op::kOpenWriteLines, 75},
    {EISDIR, Op::kRead, 75},
    {EACCES, Op::kOpenDirectory, 75},
    // A symbolic link met with O_NOFOLLOW is refused, not missing.
    {ELOOP, Op::kOpenReadLines, 75},
    {ELOOP, Op::kOpenCreateOrKeep, 75},
    {ELOOP, Op::kDeleteFile, 75},
    {ELOOP, Op::kOpenDirectory, 75},

    // Missing: a file where the operation never creates one, else its directory.
    {ENOENT, Op::kOpenReadLines, 53},
    {ENOENT, Op::kDeleteFile, 53},
    {ENOENT, Op::kOpenCreateOrKeep, 76},
    {ENOENT, Op::kOpenWriteLines, 76},
    {ENOENT, Op::kRemoveDirectory, 76},
    {ENOENT, Op::kOpenDirectory, 76},
    {ENOTDIR, Op::kOpenReadLines, 76},
    {ENOTDIR, Op::kOpenCreateOrKeep, 76},
    {ENOTDIR, Op::kOpenWriteLines, 76},
    {ENOTDIR, Op::kRemoveDirectory, 76},
    {ENOTDIR, Op::kOpenDirectory, 76},
    {ENOTDIR, Op::kDeleteFile, 53},

    // No space: disk full for data, no free entry for a new file.
    {ENOSPC, Op::kWrite, 61},
    {EDQUOT, Op::kWrite, 61},
    {EFBIG, Op::kWrite, 61},
    {ENOSPC, Op::kOpenCreateOrKeep, 67},
    {EDQUOT, Op::kOpenCreateOrKeep, 67},
    {ENOSPC, Op::kOpenWriteLines, 67},
    {EDQUOT, Op::kOpenWriteLines, 67},

    {EROFS, Op::kOpenCreateOrKeep, 70},
    {EROFS, Op::kOpenWriteLines, 70},
    {EROFS, Op::kDeleteFile, 70},
    {EROFS, Op::kRemoveDirectory, 70},
    {EIO, Op::kRead, 57},
    {EIO, Op::kWrite, 57},
    {EIO, Op::kOpenReadLines, 57},
    {EIO, Op::kReadDirectory, 57},
    {EMFILE, Op::kOpenReadLines, 67},
    {ENFILE, Op::kOpenCreateOrKeep, 67},
    {EMFILE, Op::kOpenDirectory, 67},
    {ENAMETOOLONG, Op::kOpenReadLines, 64},
    {ENAMETOOLONG, Op::kDeleteFile, 64},
    {ENAMETOOLONG, Op::kRemoveDirectory, 64},

    // A drive root that cannot be reached is a drive that is not ready.
    {ENOENT, Op::kDriveRoot, 71},
    {ENOTDIR, Op::kDriveRoot, 71},
    {EACCES, Op::kDriveRoot, 71},
    {EIO, Op::kDriveRoot, 71},
    {EINVAL, Op::kDriveRoot, 71},

    // Starting a program: out of memory, or an illegal function call for all else.
    {ENOMEM, Op::kStartProgram, 7},
    {EAGAIN, Op::kStartProgram, 7},
    {ENOENT, Op::kStartProgram, 5},
    {EACCES, Op::kStartProgram, 5},
    {ENOEXEC, Op::kStartProgram, 5},
    {EMFILE, Op::kStartProgram, 5},
    {ENAMETOOLONG, Op::kStartProgram, 5},
    {ENOMEM, Op::kOpenReadLines, 53},

    // Anything not named falls to the operation's catch-all.
    {EINVAL, Op::kOpenCreateOrKeep, 75},
    {EINVAL, Op::kOpenReadLines, 53},
    {EINVAL, Op::kOpenWriteLines, 67},
    {EBADF, Op::kRead, 57},
    {EPIPE, Op::kWrite, 57},
    {EINVAL, Op::kDeleteFile, 53},
    {EINVAL, Op::kRemoveDirectory, 76},
    {EINVAL, Op::kOpenDirectory, 76},
    {ENOENT, Op::kReadDirectory, 76},
    {ENOSPC, Op::kOpenReadLines, 53},
    {ENOSPC, Op::kDeleteFile, 53},
    {ENOENT, Op::kRead, 57},
    {0, Op::kWrite, 57},
};

TEST(DosErrorFromErrno, EveryRowOfTheTable) {
  for (const Row& row : kRows) {
    EXPECT_EQ(dos_error_from_errno(row.errno_value, row.operation), row.expected)
        << "errno " << row.errno_value << " operation " << static_cast<int>(row.operation);
  }
}

TEST(DosErrorFromErrno, RaiseHostErrorThrowsTheMappedNumber) {
  try {
    raise_host_error(ENOENT, Op::kOpenReadLines);
    FAIL() << "nothing raised";
  } catch (const DosError& e) {
    EXPECT_EQ(e.number(), err::kFileNotFound);
  }
}

}  // namespace
}  // namespace cw
