// The identity by which a run knows a folder again: device, inode and, where both sides
// know it, the birth time, so that a folder made later under a reused inode is another one.
#include "host/folder_identity.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>

#include "host/entry_status.h"

namespace cw {
namespace {

EntryStatus folder_status(bool birth_time, ino_t inode = 131077, long born_seconds = 1700000000,
                          long born_nanoseconds = 123456789) {
  EntryStatus status;
  status.mode = S_IFDIR | 0755;
  status.device = 2049;
  status.inode = inode;
  status.has_birth_time = birth_time;
  // Without a birth time the platform puts the status-change time here.
  status.born = {born_seconds, born_nanoseconds};
  return status;
}

TEST(FolderIdentity, KeepsTheBirthTimeOnlyWhereTheStatusHasOne) {
  const FolderIdentity with = FolderIdentity::of(folder_status(true));
  EXPECT_EQ(with.device, 2049u);
  EXPECT_EQ(with.inode, 131077u);
  ASSERT_TRUE(with.born.has_value());
  EXPECT_EQ(with.born->tv_sec, 1700000000);
  EXPECT_EQ(with.born->tv_nsec, 123456789);
  // The status-change time that stands in for a birth is never taken for one.
  const FolderIdentity without = FolderIdentity::of(folder_status(false));
  EXPECT_EQ(without.inode, 131077u);
  EXPECT_FALSE(without.born.has_value());
}

TEST(FolderIdentity, SameFolderComparesTheBirthOnlyWhenBothKnowIt) {
  const FolderIdentity recorded{2049, 131077};  // as a listing record keeps it: no birth
  struct Case {
    const char* what;
    FolderIdentity taken;
    EntryStatus now;
    bool same;
  } cases[] = {
      {"the folder it was taken from", FolderIdentity::of(folder_status(true)), folder_status(true),
       true},
      {"another device", FolderIdentity{2050, 131077, timespec{1700000000, 123456789}},
       folder_status(true), false},
      {"another inode", FolderIdentity::of(folder_status(true)), folder_status(true, 131078),
       false},
      {"the inode used again by a folder made a second later",
       FolderIdentity::of(folder_status(true)), folder_status(true, 131077, 1700000001), false},
      {"the inode used again within the same second", FolderIdentity::of(folder_status(true)),
       folder_status(true, 131077, 1700000000, 123456790), false},
      {"a birth on one side only: device and inode decide", FolderIdentity::of(folder_status(true)),
       folder_status(false, 131077, 1700000060), true},
      {"a record without birth and the folder now", recorded, folder_status(true), true},
      {"a record without birth and a later folder of the same inode", recorded,
       folder_status(true, 131077, 1800000000), true},
      {"a record without birth and another inode", recorded, folder_status(true, 131078), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.taken.matches(c.now), c.same);
    EXPECT_EQ(c.taken.same_folder(FolderIdentity::of(c.now)), c.same);
    EXPECT_EQ(FolderIdentity::of(c.now).same_folder(c.taken), c.same);  // either way round
  }
}

}  // namespace
}  // namespace cw
