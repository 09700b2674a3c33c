// Single lookups: one read of a directory per name, with the answers of its index.
#include "names/single_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dos_error.h"
#include "dos/dos_name.h"
#include "drives/drive_map.h"
#include "drives/host_tree.h"
#include "file_services/host_dos_files.h"
#include "host/unique_fd.h"
#include "names/directory_index.h"
#include "test_support.h"

namespace cw {
namespace {

using test::error_of;

namespace fs = std::filesystem;

// Every kind of name a directory can hold, case twins and alias collisions included.
const std::vector<std::string> kFiles = {
    "README", "KEEP.TXT", "b.c", "MiXed.Doc", "caf\xc3\xa9.txt",
    // Case twins, two and three of them.
    "a.txt", "A.TXT", "notes", "Notes", "NOTES",
    // Long names.
    "name with blanks", "several.dots.here", "tilde~1.txt", "Long Name.html",
    // Two long names with one alias.
    "scratch file 175376.txt", "scratch file 332507.txt",
    // A plain name with a twin whose alias a long name has too: both unreachable.
    "long name 74353.txt", "f0139878.txt", "F0139878.TXT",
    // Two plain names with one alias, one of them twinned: the alias is the twin's alone.
    "f0184048.txt", "F0184048.TXT", "f0186789.txt",
    // A plain name without a twin shares an alias with a long name: the long name's alone.
    "f0009408.txt", "long name 202271.txt",
    // Hidden names.
    ".hidden", ".Hidden.txt"};

class SingleLookupTest : public test::TempDrive {
 protected:
  void SetUp() override {
    test::TempDrive::SetUp();
    dir_ = host("WINDOWS/TEMP");
    for (const std::string& name : kFiles) touch(name);
    fs::create_directory(dir_ / "SubDir");
    fs::create_directory(dir_ / "sub folder");
    fs::create_symlink("README", dir_ / "link.txt");
    fs::create_symlink("nowhere", dir_ / "dangling link");
    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir_ / "a fifo").c_str(), 0644), 0);
    fd_ = UniqueFd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd_.valid());
  }
  void touch(const std::string& name) {
    const int fd = ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }

  fs::path dir_;
  UniqueFd fd_;
};

// The names to ask for: every DOS name and host name in the directory in several letter
// cases, every host name's alias, and names that are not there.
std::set<std::string> queries_for(const DirectoryIndex& index) {
  std::set<std::string> queries = {
      "",  "NOSUCH.TXT", "~AAAAAAA.TXT", "~", "TOOLONG.TXTX", "NAME WITH BLANKS", "*.TXT",
      ".", ".."};
  for (const IndexedEntry& entry : index.entries()) {
    for (const std::string& name : {entry.dos_name, entry.host_name}) {
      queries.insert(name);
      queries.insert(to_upper_ascii(name));
      std::string lower = name;
      for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      queries.insert(lower);
    }
    queries.insert(alias_of(entry.host_name));
    queries.insert(second_alias_of(entry.host_name));
  }
  return queries;
}

TEST_F(SingleLookupTest, FindsWhatTheIndexFinds) {
  ASSERT_EQ(alias_of("scratch file 175376.txt"), "~FOUEC5M.TXT");
  ASSERT_EQ(alias_of("scratch file 332507.txt"), "~FOUEC5M.TXT");
  ASSERT_EQ(alias_of("long name 74353.txt"), alias_of("f0139878.txt"));
  ASSERT_EQ(alias_of("f0184048.txt"), alias_of("f0186789.txt"));
  ASSERT_EQ(alias_of("f0009408.txt"), alias_of("long name 202271.txt"));
  const DirectoryIndex index = DirectoryIndex::read(fd_.get());
  ASSERT_EQ(index.entries().size(), kFiles.size() + 6);
  std::set<std::string> reached;
  for (const std::string& query : queries_for(index)) {
    const IndexedEntry* expected = index.find(query);
    const std::optional<IndexedEntry> single = find_single(fd_.get(), query);
    ASSERT_EQ(single.has_value(), expected != nullptr) << query;
    if (!expected) continue;
    reached.insert(single->host_name);
    EXPECT_EQ(single->host_name, expected->host_name) << query;
    EXPECT_EQ(single->dos_name, expected->dos_name) << query;
    EXPECT_EQ(single->kind, expected->kind) << query;
    EXPECT_EQ(single->hidden, expected->hidden) << query;
    EXPECT_FALSE(single->ambiguous || single->removed) << query;
  }
  // Every entry is reached: those whose first aliases collide by their second ones.
  EXPECT_EQ(reached.size(), index.entries().size());
}

TEST_F(SingleLookupTest, AnswersTheHardCasesAsTheNamesRulesSay) {
  const auto host_of = [this](std::string_view dos_name) {
    const std::optional<IndexedEntry> entry = find_single(fd_.get(), dos_name);
    return entry ? entry->host_name : std::string("(none)");
  };
  EXPECT_EQ(host_of("readme"), "README");
  EXPECT_EQ(host_of("A.TXT"), "(none)");
  EXPECT_EQ(host_of("NOTES"), "(none)");
  EXPECT_EQ(host_of(alias_of("Notes")), "Notes");
  EXPECT_EQ(host_of(alias_of("README")), "(none)");  // a plain name has no alias
  // A first alias that two names share names neither; each has its second alias.
  EXPECT_EQ(host_of("~FOUEC5M.TXT"), "(none)");
  EXPECT_EQ(host_of(second_alias_of("scratch file 175376.txt")), "scratch file 175376.txt");
  EXPECT_EQ(host_of(second_alias_of("scratch file 332507.txt")), "scratch file 332507.txt");
  // A twin goes by its alias, and collides there with a long name: both take their second.
  EXPECT_EQ(host_of(alias_of("f0139878.txt")), "(none)");
  EXPECT_EQ(host_of(second_alias_of("f0139878.txt")), "f0139878.txt");
  EXPECT_EQ(host_of(second_alias_of("long name 74353.txt")), "long name 74353.txt");
  EXPECT_EQ(host_of(alias_of("F0139878.TXT")), "F0139878.TXT");
  EXPECT_EQ(host_of(alias_of("f0186789.txt")), "f0184048.txt");
  EXPECT_EQ(host_of("F0186789.TXT"), "f0186789.txt");
  EXPECT_EQ(host_of(alias_of("f0009408.txt")), "long name 202271.txt");
  EXPECT_EQ(host_of(alias_of(".hidden")), ".hidden");
  const std::optional<IndexedEntry> pipe = find_single(fd_.get(), "PIPE");
  ASSERT_TRUE(pipe.has_value());
  EXPECT_EQ(pipe->kind, EntryKind::kSystem);
  const std::optional<IndexedEntry> link = find_single(fd_.get(), "LINK.TXT");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->kind, EntryKind::kFile);
  // The caller's descriptor keeps its position: the directory still reads from the start.
  EXPECT_EQ(DirectoryIndex::read(fd_.get()).entries().size(), kFiles.size() + 6);
}

class SingleLookupTreeTest : public test::TempDrive {
 protected:
  void SetUp() override {
    test::TempDrive::SetUp();
    drives_ = DriveMap::from_environment();
  }
  DriveMap drives_;
};

TEST_F(SingleLookupTreeTest, ResolvesAPathWithoutRegardToCaseAndNeverThroughALink) {
  fs::create_directories(host("WINDOWS/TEMP/Level Three"));
  write_file("WINDOWS/TEMP/Level Three/Deep.Txt", "x");
  fs::create_directory(host("WINDOWS/TEMP/dup"));
  fs::create_directory(host("WINDOWS/TEMP/DUP"));
  fs::create_symlink("TEMP", host("WINDOWS/LINKED"));
  HostTree tree(drives_, Lookups::kSingle);
  const std::vector<std::string> path = {"windows", "Temp", alias_of("Level Three")};
  HostDirectory& dir = tree.directory('C', path);
  EXPECT_EQ(dir.host_path, host("WINDOWS/TEMP/Level Three").string());
  const IndexedEntry* deep = tree.find(dir, "deep.txt");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->host_name, "Deep.Txt");
  EXPECT_EQ(&tree.directory('C', {"WINDOWS", "TEMP", alias_of("Level Three")}), &dir);
  // A link is never passed through, and case twins are reached by their aliases only.
  EXPECT_EQ(error_of([&] { tree.directory('C', {"WINDOWS", "LINKED"}); }), err::kPathNotFound);
  EXPECT_EQ(error_of([&] { tree.directory('C', {"WINDOWS", "TEMP", "DUP"}); }), err::kPathNotFound);
  EXPECT_EQ(tree.directory('C', {"WINDOWS", "TEMP", alias_of("DUP")}).host_path,
            host("WINDOWS/TEMP/DUP").string());
  // Each lookup reads the directory again: a file created since is found.
  write_file("WINDOWS/TEMP/Level Three/LATER.TXT", "y");
  EXPECT_NE(tree.find(dir, "LATER.TXT"), nullptr);
}

TEST_F(SingleLookupTreeTest, WildcardDeletesStillWalkTheWholeDirectory) {
  write_file("WINDOWS/TEMP/ONE.TMP", "1");
  write_file("WINDOWS/TEMP/two.tmp", "2");
  write_file("WINDOWS/TEMP/KEEP.DAT", "3");
  HostDosFiles files(drives_, Lookups::kSingle);
  files.delete_files("C:\\WINDOWS\\TEMP\\*.TMP");
  EXPECT_FALSE(exists("WINDOWS/TEMP/ONE.TMP"));
  EXPECT_FALSE(exists("WINDOWS/TEMP/two.tmp"));
  EXPECT_TRUE(exists("WINDOWS/TEMP/KEEP.DAT"));
  write_file("WINDOWS/TEMP/LATE.TMP", "4");
  files.delete_files("C:\\WINDOWS\\TEMP\\*.TMP");
  EXPECT_FALSE(exists("WINDOWS/TEMP/LATE.TMP"));
  EXPECT_EQ(error_of([&] { files.delete_files("C:\\WINDOWS\\TEMP\\*.TMP"); }), err::kFileNotFound);
  files.delete_files("C:\\windows\\temp\\keep.dat");
  EXPECT_FALSE(exists("WINDOWS/TEMP/KEEP.DAT"));
}

}  // namespace
}  // namespace cw
