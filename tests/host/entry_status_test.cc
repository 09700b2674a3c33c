// The platform's status of a host entry, made from what statx gives.
#include "host/entry_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace cw {
namespace {

// A file system that keeps birth times gives one; one that keeps none leaves STATX_BTIME out
// of the mask, and the status-change time stands in for the birth.
TEST(StatusFromStatx, TheBirthTimeOrElseTheStatusChangeTime) {
  struct Row {
    const char* what;
    unsigned int mask;
    bool has_birth_time;
    long long born_seconds;
  };
  const Row rows[] = {
      {"with a birth time", STATX_BASIC_STATS | STATX_BTIME, true, 100},
      {"without one", STATX_BASIC_STATS, false, 300},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    struct statx st {};
    st.stx_mask = row.mask;
    st.stx_mode = S_IFREG | 0644;
    st.stx_uid = 1234;
    st.stx_btime = {100, 11, 0};
    st.stx_mtime = {200, 22, 0};
    st.stx_ctime = {300, 33, 0};
    const EntryStatus status = status_from_statx(st);
    EXPECT_EQ(status.has_birth_time, row.has_birth_time);
    EXPECT_EQ(status.born.tv_sec, row.born_seconds);
    EXPECT_EQ(status.born.tv_nsec, row.has_birth_time ? 11 : 33);
    EXPECT_EQ(status.modified, 200);
    EXPECT_EQ(status.owner, 1234u);
  }
}

// The root of a mount shows only where the file system says it can tell.
TEST(StatusFromStatx, AMountRootOnlyWhereTheAttributeIsKnown) {
  struct statx st {};
  st.stx_mode = S_IFDIR | 0755;
  st.stx_attributes = STATX_ATTR_MOUNT_ROOT;
  EXPECT_FALSE(status_from_statx(st).mount_root);
  st.stx_attributes_mask = STATX_ATTR_MOUNT_ROOT;
  EXPECT_TRUE(status_from_statx(st).mount_root);
  st.stx_attributes = 0;
  EXPECT_FALSE(status_from_statx(st).mount_root);
}

}  // namespace
}  // namespace cw
