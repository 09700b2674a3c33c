// The gathering for one purge: what it hands the tree commands, what it says when /proc
// tells nothing (the run goes on, since the newcomer rule still holds), and when it
// refuses the purge (a reading that could not find out).
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "entry_holder.h"
#include "host/host_calls.h"
#include "host_call_fault.h"
#include "phases/held_for_purge.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

// A log that keeps its lines.
class KeptLog : public RunLog {
 public:
  KeptLog() : RunLog(-1, false) {}
  void line(std::string_view text, LogPriority priority) override {
    lines.push_back({std::string(text), priority});
  }
  struct Line {
    std::string text;
    LogPriority priority;
  };
  std::vector<Line> lines;
};

class HeldForPurgeTest : public test::TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    write_file("WINDOWS/TEMP/OPEN.TXT", "open");
    struct stat st {};
    ASSERT_EQ(stat(host("WINDOWS/TEMP/OPEN.TXT").c_str(), &st), 0);
    device_ = st.st_dev;
    open_.device = st.st_dev;
    open_.inode = st.st_ino;
    open_.mode = st.st_mode;
  }
  void TearDown() override {
    host_calls() = real_host_calls();
    unsetenv(kHeldFdVariable);
    TempDrive::TearDown();
  }
  dev_t device_ = 0;
  EntryStatus open_;
};

// The set the tree commands read from the handed file is the set the run decides by.
TEST_F(HeldForPurgeTest, TheTreeCommandsAreHandedTheRunsOwnSet) {
  const test::EntryHolder holder(host("WINDOWS/TEMP/OPEN.TXT"),
                                 test::EntryHolder::Way::kOpenReadOnly);
  KeptLog log;
  const HeldForPurge gathered = gather_held_for_purge(device_, log);
  ASSERT_FALSE(gathered.refusal) << *gathered.refusal;
  ASSERT_TRUE(gathered.held);
  ASSERT_TRUE(gathered.handed.valid());
  EXPECT_NE(gathered.held->why_held(open_), "");
  setenv(kHeldFdVariable, std::to_string(gathered.handed.get()).c_str(), 1);
  const auto handed = held_entries_from_environment();
  ASSERT_TRUE(handed && *handed);
  EXPECT_EQ((*handed)->why_held(open_), gathered.held->why_held(open_));
  EXPECT_EQ((*handed)->size(), gathered.held->size());
}

// A /proc that is no procfs: one warning, and the purge goes on with nothing held.
TEST_F(HeldForPurgeTest, NoProcfsIsWarnedOfAndThePurgeGoesOn) {
  const test::EntryHolder holder(host("WINDOWS/TEMP/OPEN.TXT"),
                                 test::EntryHolder::Way::kOpenReadOnly);
  host_calls().fstatfs = [](int fd, struct statfs* out) {
    const int result = real_host_calls().fstatfs(fd, out);
    out->f_type = TMPFS_MAGIC;
    return result;
  };
  KeptLog log;
  const HeldForPurge gathered = gather_held_for_purge(device_, log);
  EXPECT_FALSE(gathered.refusal);
  ASSERT_TRUE(gathered.held);
  EXPECT_EQ(gathered.held->size(), 0u);
  int warnings = 0;
  for (const KeptLog::Line& line : log.lines)
    if (line.priority == LogPriority::kWarning) {
      ++warnings;
      EXPECT_NE(line.text.find("is not a proc file system"), std::string::npos) << line.text;
    }
  EXPECT_EQ(warnings, 1);
}

// A reading that cannot find out refuses the purge.
TEST_F(HeldForPurgeTest, AReadingThatCannotFindOutRefusesThePurge) {
  for (const int error : {EMFILE, ENOMEM, EIO}) {
    test::HostCallFault fault(test::HostCall::kOpenat, error, [](const std::string& target) {
      return target.starts_with("/proc/") && target.ends_with("/maps");
    });
    KeptLog log;
    const HeldForPurge gathered = gather_held_for_purge(device_, log);
    ASSERT_TRUE(fault.struck());
    ASSERT_TRUE(gathered.refusal);
    EXPECT_NE(gathered.refusal->find("cannot be found out"), std::string::npos);
    EXPECT_FALSE(gathered.held);
  }
}

}  // namespace
}  // namespace cw
