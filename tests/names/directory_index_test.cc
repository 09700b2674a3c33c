// The directory index: one read of a directory, names looked up without reading it again.
#include "names/directory_index.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "dos/dos_name.h"
#include "host/unique_fd.h"
#include "names/directory_sources.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class DirectoryIndexTest : public ::testing::Test {
 protected:
  void touch(const std::string& name) {
    int fd = ::open((scratch_.path() / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  DirectoryIndex read() {
    UniqueFd fd(::open(scratch_.path().c_str(), O_RDONLY | O_DIRECTORY));
    return DirectoryIndex::read(fd.get());
  }
  test::ScratchDir scratch_;
};

TEST_F(DirectoryIndexTest, FindsEveryEntryOfALargeDirectoryByItsDosName) {
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i)
    names.push_back(i % 2 ? "F" + std::to_string(i) + ".TXT" : "long name " + std::to_string(i));
  for (const std::string& name : names) touch(name);
  fs::create_directory(scratch_.path() / "Sub Folder");
  names.push_back("Sub Folder");
  const std::vector<DosNaming> naming = dos_names_of(names);
  const DirectoryIndex index = read();
  EXPECT_EQ(index.entries().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const IndexedEntry* entry = index.find(naming[i].dos_name);
    if (naming[i].ambiguous) {
      EXPECT_EQ(entry, nullptr) << names[i];
      continue;
    }
    ASSERT_NE(entry, nullptr) << names[i];
    EXPECT_EQ(entry->host_name, names[i]);
    EXPECT_EQ(entry->dos_name, naming[i].dos_name);
    EXPECT_EQ(entry->kind, i + 1 == names.size() ? EntryKind::kDirectory : EntryKind::kFile);
  }
  EXPECT_EQ(index.find("NOSUCH.TXT"), nullptr);
  EXPECT_EQ(index.find("~AAAAAAA.TXT"), nullptr);
}

TEST_F(DirectoryIndexTest, IteratesInDirectoryOrderWithTheSameNamesAsFind) {
  for (const char* name : {"a.txt", "A.TXT", "Readme", ".hidden", "b.c", "name with blanks"})
    touch(name);
  const DirectoryIndex index = read();
  std::map<std::string, std::string> seen;
  for (const IndexedEntry& entry : index.entries()) {
    seen[entry.host_name] = entry.dos_name;
    EXPECT_EQ(entry.hidden, entry.host_name == ".hidden");
    const IndexedEntry* found = index.find(entry.dos_name);
    ASSERT_NE(found, nullptr) << entry.host_name;
    EXPECT_EQ(found->host_name, entry.host_name);
  }
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen["Readme"], "README");
  EXPECT_EQ(seen["b.c"], "B.C");
  // Case twins both get their aliases, and the plain name they share names nothing.
  EXPECT_EQ(seen["a.txt"], alias_of("a.txt"));
  EXPECT_EQ(seen["A.TXT"], alias_of("A.TXT"));
  EXPECT_EQ(index.find("A.TXT"), nullptr);
  EXPECT_EQ(index.find("readme")->host_name, "Readme");  // letter case of the query ignored
}

TEST_F(DirectoryIndexTest, TwoEntriesSharingAnAliasGoByTheirSecondAliases) {
  // Two long names whose aliases collide (found by a search over this fixed hash).
  ASSERT_EQ(alias_of("scratch 14606.txt"), alias_of("scratch 60802.txt"));
  ASSERT_NE(second_alias_of("scratch 14606.txt"), second_alias_of("scratch 60802.txt"));
  touch("scratch 14606.txt");
  touch("scratch 60802.txt");
  touch("other.name.txt");
  const DirectoryIndex index = read();
  EXPECT_EQ(index.find(alias_of("scratch 14606.txt")), nullptr);
  for (const char* name : {"scratch 14606.txt", "scratch 60802.txt"}) {
    const IndexedEntry* entry = index.find(second_alias_of(name));
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->host_name, name);
    EXPECT_FALSE(entry->ambiguous);
  }
  ASSERT_NE(index.find(alias_of("other.name.txt")), nullptr);
  EXPECT_EQ(index.find(second_alias_of("other.name.txt")), nullptr);
}

// Case twins go by their aliases, which can collide too: with another entry's alias, or
// with another twin's (pairs found by a search over the fixed hash).
TEST(DirectoryNaming, TheAliasesOfCaseTwinsCollideLikeAnyOther) {
  ASSERT_EQ(alias_of("p644429.txt"), alias_of("long 909068.txt"));
  ASSERT_EQ(alias_of("p729797.txt"), alias_of("p809795.txt"));
  const std::vector<std::string> names = {"p644429.txt", "P644429.TXT", "long 909068.txt",
                                          "p729797.txt", "P729797.txt", "p809795.txt",
                                          "P809795.TXT", "lone.txt"};
  const std::vector<DosNaming> naming = dos_names_of(names);
  const std::vector<DosNaming> expected = {{second_alias_of("p644429.txt"), false},
                                           {alias_of("P644429.TXT"), false},
                                           {second_alias_of("long 909068.txt"), false},
                                           {second_alias_of("p729797.txt"), false},
                                           {alias_of("P729797.txt"), false},
                                           {second_alias_of("p809795.txt"), false},
                                           {alias_of("P809795.TXT"), false},
                                           {"LONE.TXT", false}};
  EXPECT_EQ(naming, expected);
  const DirectoryIndex index = DirectoryIndex::of_names(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const IndexedEntry* entry = index.find(expected[i].dos_name);
    ASSERT_NE(entry, nullptr) << names[i];
    EXPECT_EQ(entry->host_name, names[i]);
  }
  EXPECT_EQ(index.find("P644429.TXT"), nullptr);
  EXPECT_EQ(index.find(alias_of("long 909068.txt")), nullptr);
}

// Names that collide under both hashes stay unreachable. No such pair of real names is
// known (about 5.5e-13 are expected among 100,000 names), so the same host name twice, as
// only this in-memory directory can hold it, stands in for one.
TEST(DirectoryNaming, NamesThatCollideUnderBothHashesAreAmbiguous) {
  const std::vector<DosNaming> naming = dos_names_of(
      {"long twin name.txt", "long twin name.txt", "scratch 14606.txt", "scratch 60802.txt", "x"});
  ASSERT_EQ(naming.size(), 5u);
  EXPECT_TRUE(naming[0].ambiguous);
  EXPECT_TRUE(naming[1].ambiguous);
  EXPECT_EQ(naming[0].dos_name, second_alias_of("long twin name.txt"));
  EXPECT_EQ(naming[2], (DosNaming{second_alias_of("scratch 14606.txt"), false}));
  EXPECT_EQ(naming[3], (DosNaming{second_alias_of("scratch 60802.txt"), false}));
  EXPECT_EQ(naming[4], (DosNaming{"X", false}));
  // Looking the shared name up finds neither entry.
  const DirectoryIndex index =
      DirectoryIndex::of_names({"long twin name.txt", "long twin name.txt", "x"});
  EXPECT_EQ(index.find(second_alias_of("long twin name.txt")), nullptr);
  EXPECT_EQ(index.find(alias_of("long twin name.txt")), nullptr);
  EXPECT_NE(index.find("X"), nullptr);
}

// A large index narrows each search through a sample of its records first. Every name is
// looked for: those it holds, those between and beyond them, and pairs that share one name
// (both unreachable) lying across the sample's stretches.
TEST(DirectoryNaming, ALargeIndexAnswersForEveryNameItHoldsAndNoOther) {
  std::vector<std::string> held;
  std::vector<std::string> absent = {"A", "ZZZZZZZZ.ZZZ", "N", "N0"};
  std::vector<std::string> shared;
  for (int i = 0; i < 3001; ++i) {  // an odd number, so that the pairs after them straddle
    char name[16];
    std::snprintf(name, sizeof name, "N%05d.D%d", 3 * i, i % 10);
    held.push_back(name);
    std::snprintf(name, sizeof name, "N%05d.D%d", 3 * i + 1, i % 10);
    absent.push_back(name);
  }
  for (int i = 0; i < 300; ++i) shared.push_back("long shared name " + std::to_string(i) + ".txt");
  std::vector<std::string> names = held;
  names.push_back("long unique name.txt");
  for (const std::string& name : shared) names.insert(names.end(), {name, name});
  const DirectoryIndex index = DirectoryIndex::of_names(names);
  for (const std::string& name : held) {
    const IndexedEntry* entry = index.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->host_name, name);
    EXPECT_EQ(entry->dos_name, name);
  }
  // DOS names are compared without regard to case; the entry's is in capitals.
  EXPECT_EQ(index.find("n00003.d1")->dos_name, "N00003.D1");
  std::string lower_alias = alias_of("long unique name.txt");
  for (char& c : lower_alias) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_NE(index.find(lower_alias), nullptr);
  EXPECT_EQ(index.find(lower_alias)->dos_name, alias_of("long unique name.txt"));
  for (const std::string& name : absent) EXPECT_EQ(index.find(name), nullptr) << name;
  for (const std::string& name : shared) {
    EXPECT_EQ(index.find(second_alias_of(name)), nullptr) << name;
    EXPECT_EQ(index.find(alias_of(name)), nullptr) << name;
  }
}

TEST_F(DirectoryIndexTest, ARemovedEntryIsFoundNoMoreAndFindingAgainGivesTheSameEntry) {
  touch("KEEP.TXT");
  touch("gone with the wind.txt");
  DirectoryIndex index = read();
  const IndexedEntry* keep = index.find("KEEP.TXT");
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(index.find("keep.txt"), keep);
  const std::string alias = alias_of("gone with the wind.txt");
  const IndexedEntry* gone = index.find(alias);
  ASSERT_NE(gone, nullptr);
  index.mark_removed(*gone);
  EXPECT_EQ(index.find(alias), nullptr);
  EXPECT_EQ(index.find("KEEP.TXT"), keep);
  EXPECT_EQ(keep->host_name, "KEEP.TXT");
  for (const IndexedEntry& entry : index.entries())
    EXPECT_EQ(entry.removed, entry.host_name == "gone with the wind.txt");
  // Removing through an entry met while iterating works as well.
  for (const IndexedEntry& entry : index.entries())
    if (entry.host_name == "KEEP.TXT") index.mark_removed(entry);
  EXPECT_EQ(index.find("KEEP.TXT"), nullptr);
}

// The index keeps no host names: it finds them again in the directory. In the directory's
// own order that is one more read in all; in the reverse order it would be one read per
// name, so the index keeps the names after a few reads. Either way every answer is right.
TEST_F(DirectoryIndexTest, LookupsInAnyOrderFindTheRightEntries) {
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i)
    names.push_back(i % 3 ? "entry number " + std::to_string(i) : "E" + std::to_string(i) + ".X");
  for (const std::string& name : names) touch(name);
  const std::vector<DosNaming> naming = dos_names_of(names);
  for (const bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "directory order");
    const DirectoryIndex index = read();
    std::vector<std::pair<std::string, std::string>> in_order;  // host, DOS
    for (const IndexedEntry& entry : index.entries())
      in_order.emplace_back(entry.host_name, entry.dos_name);
    ASSERT_EQ(in_order.size(), names.size());
    if (reverse) std::reverse(in_order.begin(), in_order.end());
    for (const auto& [host, dos] : in_order) {
      const IndexedEntry* entry = index.find(dos);
      ASSERT_NE(entry, nullptr) << host;
      EXPECT_EQ(entry->host_name, host);
      EXPECT_EQ(index.find(dos), entry);
    }
    EXPECT_EQ(index.keeps_host_names(), reverse);
  }
  // The names the index found are those of the naming rule.
  const DirectoryIndex index = read();
  for (std::size_t i = 0; i < names.size(); i += 7)
    EXPECT_EQ(index.find(naming[i].dos_name)->host_name, names[i]);
}

// What the read found is what the index answers for: an entry that has left since is found
// no more, and one that came after the read is neither found nor walked.
TEST_F(DirectoryIndexTest, EntriesThatLeaveOrComeAfterTheReadAreNotAnswered) {
  touch("stays.txt");
  touch("leaves early.txt");
  const DirectoryIndex index = read();
  fs::remove(scratch_.path() / "leaves early.txt");
  touch("came later.txt");
  touch("LATE.TXT");
  EXPECT_EQ(index.find(alias_of("leaves early.txt")), nullptr);
  EXPECT_EQ(index.find(alias_of("came later.txt")), nullptr);
  EXPECT_EQ(index.find("LATE.TXT"), nullptr);
  ASSERT_NE(index.find("STAYS.TXT"), nullptr);
  std::vector<std::string> walked;
  for (const IndexedEntry& entry : index.entries()) walked.push_back(entry.host_name);
  EXPECT_EQ(walked, std::vector<std::string>{"stays.txt"});
  walked.clear();
  index.visit_entries([&](std::string_view host, std::string_view dos, const IndexedEntry&) {
    walked.push_back(std::string(host) + "=" + std::string(dos));
    return true;
  });
  EXPECT_EQ(walked, std::vector<std::string>{"stays.txt=STAYS.TXT"});
}

// An index read for one walk (a listing) keeps the names of its read: the walk gives the
// same entries as a read index, with the same names, kinds and twins' aliases, without
// reading the directory again, so an entry gone since is still given (the lister asks the
// host of each) and one come since is not.
TEST_F(DirectoryIndexTest, AnIndexReadForOneWalkWalksTheNamesItRead) {
  for (const char* name : {"a.txt", "A.TXT", "Readme", ".hidden", "name with blanks", "gone.txt"})
    touch(name);
  fs::create_directory(scratch_.path() / "Sub");
  const auto walked = [](const DirectoryIndex& index) {
    std::vector<std::string> seen;
    index.visit_entries([&](std::string_view host, std::string_view dos, const IndexedEntry& e) {
      seen.push_back(std::string(host) + "=" + std::string(dos) + "/" +
                     std::to_string(static_cast<int>(e.kind)) + (e.hidden ? "h" : ""));
      return true;
    });
    return seen;
  };
  UniqueFd fd(::open(scratch_.path().c_str(), O_RDONLY | O_DIRECTORY));
  const DirectoryIndex kept = DirectoryIndex::read_for_one_walk(fd.get());
  const std::vector<std::string> as_read = walked(read());
  EXPECT_EQ(walked(kept), as_read);
  ASSERT_EQ(as_read.size(), 7u);
  fs::remove(scratch_.path() / "gone.txt");
  touch("came.txt");
  EXPECT_EQ(walked(kept), as_read);  // twice, and with the directory changed meanwhile
  EXPECT_EQ(walked(read()).size(), 7u);
  ASSERT_NE(kept.find("README"), nullptr);
  EXPECT_EQ(kept.find("README")->host_name, "Readme");
}

// The source behind it keeps only a read that went to its end within its room, of a
// directory whose size says its names may fit: past the room, for a directory too large to
// begin with, or after a rewind, every cursor reads the directory again.
TEST_F(DirectoryIndexTest, KeptNamesAreOnlyAWholeReadWithinTheirRoom) {
  const auto count = [](DirectoryIndex::Cursor& cursor) {
    std::size_t names = 0;
    while (cursor.next()) ++names;
    return names;
  };
  UniqueFd fd(::open(scratch_.path().c_str(), O_RDONLY | O_DIRECTORY));
  struct Case {
    const char* what;
    std::size_t room;
    int long_names;
    bool rewind_first;
    bool kept;
    bool needs_large_size = false;  // the directory's own size must say it is too large
  } cases[] = {
      {"fits", 64 * 1024, 0, false, true},
      {"names past the room", 1024, 60, false, false},
      {"a directory too large for the room", 64, 0, false, false, true},
      {"rewound", 64 * 1024, 0, true, false},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < c.long_names; ++i) touch("a long name of some length " + std::to_string(i));
    touch("gone.txt");
    struct stat st {};
    ASSERT_EQ(fstat(fd.get(), &st), 0);
    // Some file systems (tmpfs, btrfs) give a small directory a small size, which says
    // nothing against its names fitting: the case only stands where the size is large.
    if (c.needs_large_size && static_cast<std::size_t>(st.st_size) <= 4 * c.room) {
      skipped += std::string(c.what) + " (the directory's size is " + std::to_string(st.st_size) +
                 " bytes here); ";
      fs::remove(scratch_.path() / "gone.txt");
      continue;
    }
    const auto source = kept_names_source(fd.get(), c.room);
    std::size_t first_count = 0;
    {
      const auto first = source->open();
      if (c.rewind_first) {
        first->next();
        first->rewind();
      }
      first_count = count(*first);
    }
    fs::remove(scratch_.path() / "gone.txt");
    EXPECT_EQ(count(*source->open()), c.kept ? first_count : first_count - 1);
    for (int i = 0; i < c.long_names; ++i)
      fs::remove(scratch_.path() / ("a long name of some length " + std::to_string(i)));
  }
  if (!skipped.empty()) std::cout << "[ SKIPPED  ] part: " << skipped << "\n";
}

// The room an index holds: a code and a byte of flags per entry, no names, however many
// entries a purge finds and deletes through it in the directory's order.
TEST_F(DirectoryIndexTest, HoldsNoNamesWhileAPurgeFindsAndDeletesThroughIt) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's allocator does not report the heap's use";
#else
  constexpr std::size_t kEntries = 20000;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kEntries; ++i)
    names.push_back(i % 2 ? "F" + std::to_string(i) + ".TXT"
                          : "a long scratch name " + std::to_string(i));
  for (const std::string& name : names) touch(name);
  std::vector<std::string> listed;  // the DOS names in directory order, as a listing has them
  {
    const DirectoryIndex index = read();
    for (const IndexedEntry& entry : index.entries()) listed.push_back(entry.dos_name);
  }
  ASSERT_EQ(listed.size(), kEntries);
  auto heap_in_use = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  // Twelve bytes an entry and the reader's buffer: names of any kind would take more.
  const std::size_t bound = 12 * kEntries + 64 * 1024;
  const std::size_t before = heap_in_use();
  DirectoryIndex index = read();
  EXPECT_LE(heap_in_use() - before, bound);
  std::size_t found = 0;
  for (const std::string& dos_name : listed) {
    const IndexedEntry* entry = index.find(dos_name);
    if (!entry) continue;
    ++found;
    index.mark_removed(*entry);
  }
  EXPECT_EQ(found, kEntries);
  EXPECT_FALSE(index.keeps_host_names());
  EXPECT_LE(heap_in_use() - before, bound);
#endif
}

}  // namespace
}  // namespace cw
