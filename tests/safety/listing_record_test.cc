// The listing record: what the platform keeps about the listing that an index came from.
#include "safety/deletion_rule.h"
#include "safety/newcomer_rule.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/unique_fd.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

ListingRecord record_of(timespec began, std::optional<FolderIdentity> folder) {
  ListingRecord record;
  record.listing_began = began;
  record.folder = folder;
  return record;
}

// The device and inode of a record's folder: all that the record keeps of it.
std::optional<std::pair<dev_t, ino_t>> kept_of(const std::optional<FolderIdentity>& folder) {
  if (!folder) return std::nullopt;
  return std::pair(folder->device, folder->inode);
}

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
  const ListingRecord old = record_of({1798600000, 5}, FolderIdentity{2049, 77});
  ASSERT_TRUE(write_listing_record(fd_.get(), old));
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit limit{}, tight{8, 8};
  getrlimit(RLIMIT_FSIZE, &limit);
  tight.rlim_max = limit.rlim_max;
  setrlimit(RLIMIT_FSIZE, &tight);
  const bool written =
      write_listing_record(fd_.get(), record_of({1798600999, 7}, FolderIdentity{1, 2}));
  setrlimit(RLIMIT_FSIZE, &limit);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_FALSE(written);
  const StoredRecord stored = read_listing_record(fd_.get());
  ASSERT_EQ(stored.state, RecordState::kValid);
  EXPECT_EQ(stored.record.listing_began.tv_sec, 1798600000);
  EXPECT_EQ(kept_of(stored.record.folder), kept_of(old.folder));
  // Nothing beside the record: its new file went, whether renamed or removed.
  EXPECT_EQ(test::entries_below(dir_.path()), std::vector<std::string>{".clwarden-listing"});
}

TEST_F(ListingRecordTest, WrittenRecordsReadBack) {
  EXPECT_EQ(read_listing_record(fd_.get()).state, RecordState::kMissing);
  ListingRecord full = record_of({1798600000, 123456789}, FolderIdentity{2049, 77});
  full.boot = BootClock{"0c5e36c2-5a0b-4d4e-9a43-2b1f3f1c9e11", {86400, 5}};
  full.directories = KnownDirectories({12, 7, 1u << 31, 99999999999ull, 8});
  ASSERT_TRUE(write_listing_record(fd_.get(), full));
  StoredRecord stored = read_listing_record(fd_.get());
  ASSERT_EQ(stored.state, RecordState::kValid);
  EXPECT_EQ(stored.record.listing_began.tv_sec, 1798600000);
  EXPECT_EQ(stored.record.listing_began.tv_nsec, 123456789);
  EXPECT_EQ(kept_of(stored.record.folder), kept_of(full.folder));
  EXPECT_EQ(stored.record.boot, full.boot);
  EXPECT_FALSE(stored.record.first_format);
  EXPECT_EQ(stored.record.directories.size(), 5u);
  for (const ino_t inode : {7ull, 8ull, 12ull, 1ull << 31, 99999999999ull})
    EXPECT_TRUE(stored.record.directories.contains(inode)) << inode;
  for (const ino_t inode : {0ull, 9ull, 13ull, 100000000000ull})
    EXPECT_FALSE(stored.record.directories.contains(inode)) << inode;
  ASSERT_TRUE(write_listing_record(fd_.get(), record_of({5, 0}, std::nullopt)));
  stored = read_listing_record(fd_.get());
  ASSERT_EQ(stored.state, RecordState::kValid);
  EXPECT_EQ(stored.record.folder, std::nullopt);
  EXPECT_EQ(stored.record.boot, std::nullopt);
  EXPECT_TRUE(stored.record.directories.empty());
  // Nothing beside the record: its new file went, whether renamed or removed.
  EXPECT_EQ(test::entries_below(dir_.path()), std::vector<std::string>{".clwarden-listing"});
}

// A record that an earlier version wrote is read as one that knows no directory and no
// clock, so that every directory stays whole for one run.
TEST_F(ListingRecordTest, ARecordOfTheFirstFormatKnowsNoDirectories) {
  put("clearwarden listing record 1\nbegan 10.000000005\nfolder 1 2\n");
  const StoredRecord stored = read_listing_record(fd_.get());
  ASSERT_EQ(stored.state, RecordState::kValid);
  EXPECT_TRUE(stored.record.first_format);
  EXPECT_EQ(stored.record.listing_began.tv_nsec, 5);
  EXPECT_EQ(kept_of(stored.record.folder), kept_of(FolderIdentity{1, 2}));
  EXPECT_EQ(stored.record.boot, std::nullopt);
  EXPECT_TRUE(stored.record.directories.empty());
}

// A record that is torn, edited or replaced by something else is damaged: nothing that the
// index beside it names may then be trusted.
TEST_F(ListingRecordTest, AnythingButAWholeRecordIsDamaged) {
  const std::string first = "clearwarden listing record 1\nbegan 10.000000005\nfolder 1 2\n";
  const std::string second =
      "clearwarden listing record 2\nbegan 10.000000005\nfolder 1 2\nboot 0a-b 7.5\n"
      "directories 3\n12\n5\n300\nend\n";
  for (const std::string& whole : {first, second}) {
    put(whole);
    ASSERT_EQ(read_listing_record(fd_.get()).state, RecordState::kValid) << whole;
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      put(whole.substr(0, cut));
      EXPECT_EQ(read_listing_record(fd_.get()).state, RecordState::kDamaged)
          << whole.substr(0, cut);
    }
  }
  const std::string head = "clearwarden listing record 2\nbegan 10.0\nfolder 1 2\n";
  for (const std::string& text : {
           std::string("clearwarden listing record 3\nbegan 10.0\nfolder 1 2\n"),
           std::string("clearwarden listing record 1\nbegan -1.0\nfolder 1 2\n"),
           std::string("clearwarden listing record 1\nbegan 10.1000000000\nfolder 1 2\n"),
           std::string("clearwarden listing record 1\nbegan 10.0\nfolder 1 2\nmore\n"),
           std::string("clearwarden listing record 1\nbegan 10.0\nfolder x 2\n"),
           head + "directories 0\nend\n",                   // no boot line
           head + "boot none\nend\n",                       // no directories line
           head + "boot a/b 1.0\ndirectories 0\nend\n",     // not a boot identity
           head + "boot none\ndirectories 2\n5\nend\n",     // fewer than it says
           head + "boot none\ndirectories 1\n5\n6\nend\n",  // more than it says
           head + "boot none\ndirectories 2\n5\n0\nend\n",  // the same twice
           head + "boot none\ndirectories 1\n-5\nend\n",    // not a number
           head + "boot none\ndirectories 1\n5 \nend\n",    // a blank in a line
           head + "boot none\ndirectories 2\n18446744073709551615\n1\nend\n",  // wraps
           head + "boot none\ndirectories 0\nend\nend\n",
       }) {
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

NewcomerRule rule_at(timespec moment, bool foreign, std::vector<std::uint64_t> known = {}) {
  NewcomerRule rule;
  rule.listing_began = moment;
  rule.foreign_clock = foreign;
  rule.directories = std::make_shared<const KnownDirectories>(std::move(known));
  return rule;
}

// A file arrived when it was born, or when its status changed (a rename keeps the birth
// time: only the status-change time shows a file moved in), at or after the moment.
TEST(NewcomerRule, AFileArrivedWhenItWasBornOrMovedInAtOrAfterTheMoment) {
  const NewcomerRule rule = rule_at({1000, 500}, false);
  struct Case {
    timespec born;
    timespec changed;
    bool newcomer;
  } cases[] = {
      {{999, 999999999}, {999, 999999999}, false},
      {{1000, 499}, {1000, 499}, false},
      {{1000, 500}, {1000, 500}, true},
      {{1000, 501}, {1000, 501}, true},
      {{1001, 0}, {1001, 0}, true},
      {{0, 0}, {0, 0}, false},
      {{5, 0}, {1000, 500}, true},
      {{5, 0}, {1000, 499}, false},
      {{5, 0}, {2000, 0}, true},
  };
  EntryStatus entry;
  for (const mode_t type : {S_IFREG, S_IFLNK}) {
    entry.mode = type | 0644;
    for (const Case& c : cases) {
      entry.born = c.born;
      entry.changed = c.changed;
      EXPECT_EQ(rule.is_newcomer(entry), c.newcomer)
          << c.born.tv_sec << "." << c.born.tv_nsec << " " << c.changed.tv_sec;
      EXPECT_EQ(rule.why_newcomer(entry), c.newcomer ? kNewcomerReason : "");
    }
  }
  // Another machine's clock: an hour of doubt before the moment keeps the entry too.
  const NewcomerRule foreign = rule_at({10000, 0}, true);
  entry.born = entry.changed = {10000 - kForeignClockMargin, 0};
  EXPECT_TRUE(foreign.is_newcomer(entry));
  entry.born = entry.changed = {10000 - kForeignClockMargin - 1, 0};
  EXPECT_FALSE(foreign.is_newcomer(entry));
  entry.changed = {10000 - kForeignClockMargin, 0};
  EXPECT_TRUE(foreign.is_newcomer(entry));
}

// Under a minimum age an entry the listing saw stays while the later of its birth and
// status-change times lies within the age, a directory too (a folder moved in shows it only
// in its status-change time); the decision keeps it as the recorded entry it is, no newcomer.
TEST(NewcomerRule, EntriesYoungerThanTheMinimumAgeStay) {
  NewcomerRule rule = rule_at({5000, 0}, false, {40});
  rule.young_since = timespec{3000, 500};
  struct Case {
    mode_t type;
    timespec born;
    timespec changed;
    bool young;
  } cases[] = {
      {S_IFREG, {100, 0}, {3000, 499}, false}, {S_IFREG, {100, 0}, {3000, 500}, true},
      {S_IFREG, {3000, 500}, {100, 0}, true},  {S_IFLNK, {100, 0}, {4000, 0}, true},
      {S_IFDIR, {100, 0}, {2000, 0}, false},   {S_IFDIR, {100, 0}, {3500, 0}, true},
      {S_IFDIR, {3600, 0}, {3600, 0}, true},
  };
  EntryStatus entry;
  entry.inode = 40;
  entry.has_birth_time = true;
  for (const Case& c : cases) {
    entry.mode = c.type | 0755;
    entry.born = c.born;
    entry.changed = c.changed;
    EXPECT_EQ(rule.is_too_young(entry), c.young) << c.type << " " << c.changed.tv_sec;
    EXPECT_EQ(rule.why_newcomer(entry), "") << "seen by the listing";
    const Decision top =
        decide(entry, c.type == S_IFDIR ? EntryPlace::kTopDirectory : EntryPlace::kTopFile,
               entry.device, rule, nullptr);
    EXPECT_EQ(top.deletes, !c.young);
    EXPECT_NE(top.reason, KeepReason::kNewcomer);
    if (c.young) {
      EXPECT_EQ(top.why, kTooYoungReason);
    }
    EXPECT_EQ(decide(entry, EntryPlace::kInsideTree, entry.device, rule, nullptr).deletes,
              !c.young);
  }
  // Another machine's clock widens the age by the same hour of doubt as the moment.
  rule.foreign_clock = true;
  entry.mode = S_IFREG | 0644;
  entry.born = entry.changed = {3000 - kForeignClockMargin, 500};
  EXPECT_TRUE(rule.is_too_young(entry));
  // No minimum age: nothing is too young.
  rule.young_since.reset();
  entry.born = entry.changed = {4999, 0};
  EXPECT_FALSE(rule.is_too_young(entry));
}

// A directory's own times change whenever an entry comes or goes: only its identity tells.
// One the listing's trees did not hold is a newcomer whatever its times; one they held is
// one only when born since (a file system that keeps birth times).
TEST(NewcomerRule, ADirectoryArrivedWhenTheListingDidNotHoldIt) {
  const NewcomerRule rule = rule_at({1000, 0}, false, {40, 41});
  struct Case {
    ino_t inode;
    timespec born;
    bool has_birth_time;
    timespec changed;
    std::string_view why;
  } cases[] = {
      {40, {10, 0}, true, {10, 0}, ""},
      {40, {10, 0}, true, {5000, 0}, ""},  // entries came or went in it
      {41, {10, 0}, false, {5000, 0}, ""},
      {41, {1000, 0}, true, {1000, 0}, kNewcomerReason},      // its number used again
      {42, {10, 0}, true, {10, 0}, kUnknownDirectoryReason},  // old, moved in
      {42, {5000, 0}, true, {5000, 0}, kUnknownDirectoryReason},
  };
  EntryStatus entry;
  entry.mode = S_IFDIR | 0755;
  for (const Case& c : cases) {
    entry.inode = c.inode;
    entry.born = c.born;
    entry.has_birth_time = c.has_birth_time;
    entry.changed = c.changed;
    EXPECT_EQ(rule.why_newcomer(entry), c.why) << c.inode << " " << c.changed.tv_sec;
  }
  // A rule that knows no directories (a record of an earlier version) keeps every one.
  NewcomerRule none = rule_at({1000, 0}, false);
  none.directories.reset();
  entry.inode = 40;
  entry.born = entry.changed = {10, 0};
  EXPECT_EQ(none.why_newcomer(entry), kUnknownDirectoryReason);
}

TEST(NewcomerRule, TextForTheChildReadsBackAndNothingElseDoes) {
  NewcomerRule with_record = rule_at({1798600000, 7}, false);
  with_record.recorded_moment = timespec{1798600003, 9};
  NewcomerRule with_age = with_record;
  with_age.young_since = timespec{1798500000, 11};
  NewcomerRule age_only = rule_at({5, 0}, true);
  age_only.young_since = timespec{4, 3};
  for (const NewcomerRule& rule : {rule_at({1798600000, 7}, false), rule_at({0, 999999999}, true),
                                   with_record, with_age, age_only}) {
    const std::optional<NewcomerRule> back = NewcomerRule::parse(rule.text());
    ASSERT_TRUE(back) << rule.text();
    EXPECT_EQ(back->listing_began.tv_sec, rule.listing_began.tv_sec);
    EXPECT_EQ(back->listing_began.tv_nsec, rule.listing_began.tv_nsec);
    EXPECT_EQ(back->foreign_clock, rule.foreign_clock);
    EXPECT_EQ(back->recorded_moment.has_value(), rule.recorded_moment.has_value());
    if (rule.recorded_moment) {
      EXPECT_EQ(back->recorded_moment->tv_sec, rule.recorded_moment->tv_sec);
      EXPECT_EQ(back->recorded_moment->tv_nsec, rule.recorded_moment->tv_nsec);
    }
    EXPECT_EQ(back->young_since.has_value(), rule.young_since.has_value());
    if (rule.young_since) {
      EXPECT_EQ(back->young_since->tv_sec, rule.young_since->tv_sec);
      EXPECT_EQ(back->young_since->tv_nsec, rule.young_since->tv_nsec);
    }
    EXPECT_FALSE(back->directories);  // read from the record, never from the text
  }
  for (const char* text :
       {"", "10", "10.", ".5", "10.5 ", "10.5 local", "-1.0", "10.1000000000", "10.5foreign",
        "ten.five", "10.5 record", "10.5 record 1", "10.5 record 1.0 foreign", "10.5 record 1.0 ",
        "10.5 young", "10.5 young x", "10.5 young 1.0 record 2.0", "10.5 young 1.0 young 2.0"})
    EXPECT_FALSE(NewcomerRule::parse(text)) << text;
}

// The child takes the directories only from the record that the rule names: another record
// (a listing since) or none leaves it knowing no directory, so that every directory stays.
TEST(NewcomerRule, TheChildTakesTheDirectoriesOfTheRecordItWasToldOf) {
  StoredRecord stored;
  stored.state = RecordState::kValid;
  stored.record.listing_began = {500, 7};
  stored.record.directories = KnownDirectories({40});
  EntryStatus directory;
  directory.mode = S_IFDIR | 0755;
  directory.inode = 40;
  struct Case {
    std::optional<timespec> recorded;
    RecordState state;
    bool knows;
  } cases[] = {
      {timespec{500, 7}, RecordState::kValid, true},
      {timespec{500, 8}, RecordState::kValid, false},
      {std::nullopt, RecordState::kValid, false},
      {timespec{500, 7}, RecordState::kDamaged, false},
      {timespec{500, 7}, RecordState::kMissing, false},
  };
  for (const Case& c : cases) {
    NewcomerRule rule = rule_at({400, 0}, false);
    rule.recorded_moment = c.recorded;
    stored.state = c.state;
    rule.take_directories_of(stored);
    EXPECT_EQ(rule.is_newcomer(directory), !c.knows) << static_cast<int>(c.state);
  }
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
