// The census of a listed folder's directories: what it knows, what it leaves out, and that
// a host that counts no links, or refuses a call, only ever makes it know less.
#include "safety/directory_census.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "host/host_calls.h"
#include "host/unique_fd.h"
#include "host_call_fault.h"
#include "safety/listing_record.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class DirectoryCensusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"A/B/C", "A/D", "E", "G/H/I/J"}) fs::create_directories(top() / dir);
    std::ofstream(top() / "F") << "file";
    std::ofstream(top() / "A/B/f") << "file";
    fs::create_symlink(outside_.path(), top() / "L");
    fs::create_directories(outside_.path() / "beyond");
    fd_ = UniqueFd(::open(top().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    test::wait_for_next_clock_tick();
    moment_ = listing_moment_now(*status_of(fd_.get(), ""));
  }
  fs::path top() const { return dir_.path(); }
  ino_t inode_of(const std::string& relative) const {
    struct stat st {};
    EXPECT_EQ(lstat((top() / relative).c_str(), &st), 0) << relative;
    return st.st_ino;
  }
  // The relative paths of the directories of the tree that the census knows.
  std::set<std::string> known(const DirectoryCensus& census) const {
    std::set<std::string> names;
    for (const char* dir :
         {"A", "A/B", "A/B/C", "A/D", "E", "G", "G/H", "G/H/I", "G/H/I/J", "A/NEW"})
      if (fs::exists(top() / dir) && census.known.contains(inode_of(dir))) names.insert(dir);
    return names;
  }
  DirectoryCensus take() const {
    return take_directory_census(fd_.get(), status_of(fd_.get(), "")->device, moment_);
  }

  test::ScratchDir dir_, outside_;
  UniqueFd fd_;
  timespec moment_{};
};

const std::set<std::string> kWholeTree = {"A", "A/B", "A/B/C", "A/D",    "E",
                                          "G", "G/H", "G/H/I", "G/H/I/J"};

TEST_F(DirectoryCensusTest, KnowsEveryDirectoryOfTheTreesAndNothingBeyondALink) {
  const DirectoryCensus census = take();
  EXPECT_TRUE(census.complete);
  EXPECT_EQ(known(census), kWholeTree);
  EXPECT_EQ(census.known.size(), kWholeTree.size());  // not the folder itself, not "beyond"
  EXPECT_FALSE(census.known.contains(inode_of("F")));
}

// A file system that counts no subdirectories in a directory's links (1, as btrfs does) is
// read in full: the census knows the same.
int statx_with_one_link(int dir_fd, const char* path, int flags, unsigned int mask,
                        struct statx* out) {
  const int result = real_host_calls().statx(dir_fd, path, flags, mask, out);
  if (result == 0 && S_ISDIR(out->stx_mode)) out->stx_nlink = 1;
  return result;
}

TEST_F(DirectoryCensusTest, AFileSystemThatCountsNoLinksIsReadInFull) {
  host_calls().statx = statx_with_one_link;
  const DirectoryCensus census = take();
  host_calls() = real_host_calls();
  EXPECT_EQ(known(census), kWholeTree);
}

// A directory changed since the moment (here: an entry made in it) is left out with all
// below it; a leaf that changed is left out alone.
TEST_F(DirectoryCensusTest, ADirectoryChangedSinceTheMomentIsLeftOutWithAllBelowIt) {
  fs::create_directory(top() / "A/NEW");
  std::ofstream(top() / "G/H/I/J/new") << "new";
  const DirectoryCensus census = take();
  EXPECT_TRUE(census.complete);
  EXPECT_EQ(known(census), (std::set<std::string>{"E", "G", "G/H", "G/H/I"}));
}

// A host that refuses to open a directory, or to tell its status, leaves that directory
// unknown and says the census is not complete; the rest is known as before.
TEST_F(DirectoryCensusTest, AHostRefusalOnlyMakesItKnowLess) {
  for (const test::HostCall call : {test::HostCall::kOpenat, test::HostCall::kStatx}) {
    for (const int error : {EMFILE, EACCES, EIO}) {
      const std::string target = (top() / "A/B").string();
      test::HostCallFault fault(call, error,
                                [&target](const std::string& at) { return at == target; });
      const DirectoryCensus census = take();
      ASSERT_TRUE(fault.struck()) << test::host_call_name(call);
      EXPECT_FALSE(census.complete) << test::host_call_name(call) << " " << error;
      std::set<std::string> less = known(census);
      EXPECT_EQ(less.count("A/B") + less.count("A/B/C"), 0u) << test::host_call_name(call);
      for (const char* still : {"A", "A/D", "E", "G/H/I/J"})
        EXPECT_EQ(less.count(still), 1u) << still << " " << test::host_call_name(call);
    }
  }
}

}  // namespace
}  // namespace cw
