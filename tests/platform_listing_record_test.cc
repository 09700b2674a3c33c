// The listing record: what the platform keeps about the listing that an index came from.
#include "safety/listing_record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/unique_fd.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class ListingRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { fd_ = UniqueFd(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY)); }
  void put(const std::string& text) {
    std::ofstream(dir_.path() / kListingRecordName, std::ios::binary) << text;
  }
  test::ScratchDir dir_;
  UniqueFd fd_;
};

// A new record is written beside the old one and renamed over it: a write that fails (here
// at a file size limit, as on a full disk) leaves the old record whole.
TEST_F(ListingRecordTest, AFailedWriteLeavesTheOldRecordWhole) {
  const ListingRecord old{{1798600000, 5}, FolderIdentity{2049, 77}};
  ASSERT_TRUE(write_listing_record(fd_.get(), old));
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit limit{}, tight{8, 8};
  getrlimit(RLIMIT_FSIZE, &limit);
  tight.rlim_max = limit.rlim_max;
  setrlimit(RLIMIT_FSIZE, &tight);
  const bool written = write_listing_record(fd_.get(), {{1798600999, 7}, FolderIdentity{1, 2}});
  setrlimit(RLIMIT_FSIZE, &limit);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_FALSE(written);
  const StoredRecord stored = read_listing_record(fd_.get());
  ASSERT_EQ(stored.state, RecordState::kValid);
  EXPECT_EQ(stored.record.listing_began.tv_sec, 1798600000);
  EXPECT_EQ(stored.record.folder, old.folder);
  EXPECT_FALSE(fs::exists(dir_.path() / ".clwarden-listing.new"));
}

TEST_F(ListingRecordTest, WrittenRecordsReadBack) {
  EXPECT_EQ(read_listing_record(fd_.get()).state, RecordState::kMissing);
  const ListingRecord with_folder{{1798600000, 123456789}, FolderIdentity{2049, 77}};
  ASSERT_TRUE(write_listing_record(fd_.get(), with_folder));
  StoredRecord stored = read_listing_record(fd_.get());
  ASSERT_EQ(stored.state, RecordState::kValid);
  EXPECT_EQ(stored.record.listing_began.tv_sec, 1798600000);
  EXPECT_EQ(stored.record.listing_began.tv_nsec, 123456789);
  EXPECT_EQ(stored.record.folder, with_folder.folder);
  ASSERT_TRUE(write_listing_record(fd_.get(), {{5, 0}, std::nullopt}));
  stored = read_listing_record(fd_.get());
  ASSERT_EQ(stored.state, RecordState::kValid);
  EXPECT_EQ(stored.record.folder, std::nullopt);
  EXPECT_FALSE(fs::exists(dir_.path() / ".clwarden-listing.new"));
}

// A record that is torn, edited or replaced by something else is damaged: nothing that the
// index beside it names may then be trusted.
TEST_F(ListingRecordTest, AnythingButAWholeRecordIsDamaged) {
  const std::string whole = "clearwarden listing record 1\nbegan 10.000000005\nfolder 1 2\n";
  put(whole);
  ASSERT_EQ(read_listing_record(fd_.get()).state, RecordState::kValid);
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    put(whole.substr(0, cut));
    EXPECT_EQ(read_listing_record(fd_.get()).state, RecordState::kDamaged) << cut;
  }
  for (const char* text : {"clearwarden listing record 2\nbegan 10.0\nfolder 1 2\n",
                           "clearwarden listing record 1\nbegan -1.0\nfolder 1 2\n",
                           "clearwarden listing record 1\nbegan 10.1000000000\nfolder 1 2\n",
                           "clearwarden listing record 1\nbegan 10.0\nfolder 1 2\nmore\n",
                           "clearwarden listing record 1\nbegan 10.0\nfolder x 2\n"}) {
    put(text);
    EXPECT_EQ(read_listing_record(fd_.get()).state, RecordState::kDamaged) << text;
  }
  put(std::string(4096, 'x'));
  EXPECT_EQ(read_listing_record(fd_.get()).state, RecordState::kDamaged);
  fs::remove(dir_.path() / kListingRecordName);
  fs::create_directory(dir_.path() / kListingRecordName);
  EXPECT_EQ(read_listing_record(fd_.get()).state, RecordState::kDamaged);
  fs::remove(dir_.path() / kListingRecordName);
  fs::create_symlink(dir_.path() / "elsewhere", dir_.path() / kListingRecordName);
  EXPECT_EQ(read_listing_record(fd_.get()).state, RecordState::kDamaged);
}

TEST(NewcomerRule, BornAtOrAfterTheMomentIsANewcomer) {
  const NewcomerRule rule{{1000, 500}, false};
  EntryStatus entry;
  struct Case {
    timespec born;
    bool newcomer;
  } cases[] = {{{999, 999999999}, false}, {{1000, 499}, false}, {{1000, 500}, true},
               {{1000, 501}, true},       {{1001, 0}, true},    {{0, 0}, false}};
  for (const Case& c : cases) {
    entry.born = c.born;
    EXPECT_EQ(rule.is_newcomer(entry), c.newcomer) << c.born.tv_sec << "." << c.born.tv_nsec;
  }
  // Another machine's clock: an hour of doubt before the moment keeps the entry too.
  const NewcomerRule foreign{{10000, 0}, true};
  entry.born = {10000 - kForeignClockMargin, 0};
  EXPECT_TRUE(foreign.is_newcomer(entry));
  entry.born = {10000 - kForeignClockMargin - 1, 0};
  EXPECT_FALSE(foreign.is_newcomer(entry));
}

TEST(NewcomerRule, TextForTheChildReadsBackAndNothingElseDoes) {
  for (const NewcomerRule& rule :
       {NewcomerRule{{1798600000, 7}, false}, NewcomerRule{{0, 999999999}, true}}) {
    const std::optional<NewcomerRule> back = NewcomerRule::parse(rule.text());
    ASSERT_TRUE(back) << rule.text();
    EXPECT_EQ(back->listing_began.tv_sec, rule.listing_began.tv_sec);
    EXPECT_EQ(back->listing_began.tv_nsec, rule.listing_began.tv_nsec);
    EXPECT_EQ(back->foreign_clock, rule.foreign_clock);
  }
  for (const char* text : {"", "10", "10.", ".5", "10.5 ", "10.5 local", "-1.0", "10.1000000000",
                           "10.5foreign", "ten.five"})
    EXPECT_FALSE(NewcomerRule::parse(text)) << text;
}

// The moment comes from the clock that stamps entries: an entry made after it is born at
// or after it.
TEST(ListingMoment, EntriesMadeAfterTheMomentAreBornAfterIt) {
  test::ScratchDir dir;
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  const std::optional<EntryStatus> folder = status_of(fd.get(), "");
  ASSERT_TRUE(folder);
  for (int i = 0; i < 200; ++i) {
    const timespec moment = listing_moment_now(*folder);
    const std::string name = "f" + std::to_string(i);
    UniqueFd file(openat(fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(file.valid());
    const std::optional<EntryStatus> made = status_of(fd.get(), name.c_str());
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->born_at_or_after(moment)) << i;
  }
  // A file system that keeps whole seconds gets whole even seconds.
  EntryStatus whole_seconds = *folder;
  whole_seconds.born.tv_nsec = 0;
  const timespec moment = listing_moment_now(whole_seconds);
  EXPECT_EQ(moment.tv_nsec, 0);
  EXPECT_EQ(moment.tv_sec % 2, 0);
}

// A moment the clock has not reached cannot be that of a listing made before now.
TEST(ListingMoment, OnlyAMomentTheClockHasNotReachedIsAheadOfIt) {
  test::ScratchDir dir;
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  const std::optional<EntryStatus> folder = status_of(fd.get(), "");
  ASSERT_TRUE(folder);
  const timespec now = listing_moment_now(*folder);
  EXPECT_FALSE(is_ahead_of_clock(now));
  EXPECT_FALSE(is_ahead_of_clock({now.tv_sec - 3600, 0}));
  EXPECT_TRUE(is_ahead_of_clock({now.tv_sec + 2, now.tv_nsec}));
  EXPECT_TRUE(is_ahead_of_clock({now.tv_sec + 3600, 0}));
}

}  // namespace
}  // namespace cw
