// DOS file services on real files in a temporary drive.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fcntl.h>

#include "dos/dos_error.h"
#include "dos/dos_name.h"
#include "drives/drive_map.h"
#include "file_services/host_dos_files.h"
#include "host/unique_fd.h"
#include "host_call_fault.h"
#include "names/directory_index.h"
#include "test_support.h"

namespace cw {
namespace {

using test::error_of;

namespace fs = std::filesystem;

class HostDosFilesTest : public test::TempDrive {
 protected:
  void SetUp() override {
    test::TempDrive::SetUp();
    drives = DriveMap::from_environment();
    files = std::make_unique<HostDosFiles>(drives);
  }
  void TearDown() override {
    files.reset();
    test::TempDrive::TearDown();
  }
  std::string temp(std::string_view name) const { return "WINDOWS/TEMP/" + std::string(name); }
  void make_read_only(std::string_view relative) { chmod(host(relative).c_str(), 0444); }

  DriveMap drives;
  std::unique_ptr<HostDosFiles> files;
};

// Opening a folder reads none of it: a run that only pins its temp folder and lets a
// command list it never reads a folder of a million entries itself. The first lookup in
// it reads it, once.
TEST_F(HostDosFilesTest, AFolderIsReadWhenANameIsFirstLookedUpInIt) {
  write_file("WINDOWS/TEMP/A.TXT", "a");
  const std::string temp_folder = fs::canonical(host("WINDOWS/TEMP")).string();
  int opens = 0;  // the folder's own open, then opens of "." to read it
  test::HostCallFault counting(test::HostCall::kOpenat, EIO, [&](const std::string& target) {
    if (target == temp_folder) ++opens;
    return false;
  });
  HostTree& tree = files->tree();
  HostDirectory& dir = tree.folder("C:\\WINDOWS\\TEMP\\");
  EXPECT_EQ(opens, 1) << "opened, not read";
  ASSERT_NE(tree.find(dir, "A.TXT"), nullptr);
  const int read = opens;
  EXPECT_GT(read, 1) << "read at the first lookup";
  ASSERT_NE(tree.find(dir, "a.txt"), nullptr);
  EXPECT_EQ(opens, read) << "and not again";
}

TEST_F(HostDosFilesTest, LinesWrittenAreReadBack) {
  files->open("C:\\NOTES.TXT", 4, OpenMode::kWriteLines);
  files->write_line(4, "first");
  files->write_line(4, "");
  files->write_line(4, std::string(600, 'x'));  // more than one buffer
  files->close(4);
  EXPECT_EQ(read_file("NOTES.TXT"), "first\r\n\r\n" + std::string(600, 'x') + "\r\n");
  files->open("c:\\notes.txt", 3, OpenMode::kReadLines);
  EXPECT_EQ(files->read_line(3), "first");
  EXPECT_EQ(files->read_line(3), "");
  EXPECT_EQ(files->read_line(3).size(), 600u);
  EXPECT_TRUE(files->at_end(3));
  EXPECT_EQ(error_of([&] { files->read_line(3); }), err::kInputPastEnd);
  files->close(3);
  files->close(3);  // a number that is not open is ignored
  EXPECT_FALSE(files->any_open());
}

TEST_F(HostDosFilesTest, OpenFailuresByCause) {
  write_file("RO.TXT", "keep");
  make_read_only("RO.TXT");
  fs::create_directory(host("ADIR"));
  fs::create_symlink(host("RO.TXT"), host("LINK.TXT"));
  files->open("C:\\BUSY.TXT", 9, OpenMode::kCreateOrKeep);
  struct Case {
    const char* name;
    int number;
    OpenMode mode;
    int error;
  } cases[] = {
      {"C:\\MISSING.TXT", 1, OpenMode::kReadLines, err::kFileNotFound},
      {"C:\\NODIR\\X.TXT", 1, OpenMode::kReadLines, err::kPathNotFound},
      {"C:\\NODIR\\X.TXT", 1, OpenMode::kWriteLines, err::kPathNotFound},
      {"C:\\RO.TXT", 1, OpenMode::kWriteLines, err::kPathFileAccess},
      {"C:\\ADIR", 1, OpenMode::kReadLines, err::kPathFileAccess},
      {"C:\\LINK.TXT", 1, OpenMode::kReadLines, err::kPathFileAccess},
      {"C:\\LINK.TXT", 1, OpenMode::kWriteLines, err::kPathFileAccess},
      {"C:\\LINK.TXT", 1, OpenMode::kCreateOrKeep, err::kPathFileAccess},
      {"C:\\*.TXT", 1, OpenMode::kReadLines, err::kBadFileName},
      {"C:\\A;B.TXT", 1, OpenMode::kCreateOrKeep, err::kBadFileName},
      {"Q:\\X.TXT", 1, OpenMode::kCreateOrKeep, err::kDeviceUnavailable},
      {"C:\\OTHER.TXT", 9, OpenMode::kCreateOrKeep, err::kFileAlreadyOpen},
      {"C:\\OTHER.TXT", 256, OpenMode::kCreateOrKeep, err::kBadFileNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { files->open(c.name, c.number, c.mode); }), c.error);
    files->close(c.number == 9 ? 0 : c.number);
  }
  EXPECT_EQ(read_file("RO.TXT"), "keep");
  EXPECT_FALSE(exists("OTHER.TXT"));
}

TEST_F(HostDosFilesTest, AFileOpenUnderAnyNumberIsNotDeletedUntilItIsClosed) {
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) write_file(name, "x");
  files->open("C:\\A.TXT", 3, OpenMode::kReadLines);
  files->open("C:\\B.TXT", 200, OpenMode::kCreateOrKeep);
  files->open("C:\\C.TXT", 4, OpenMode::kWriteLines);
  files->close(4);
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\A.TXT"); }), err::kFileAlreadyOpen);
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\B.TXT"); }), err::kFileAlreadyOpen);
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\C.TXT"); }), 0);  // closed again
  files->close(3);
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\A.TXT"); }), 0);
  EXPECT_TRUE(exists("B.TXT"));
  files->close_all();
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\B.TXT"); }), 0);
}

// An entry that has gone since the folder was read (a tree command removed it, or another
// process did) fails as missing, and the index answers for it no more: a purge of many
// trees keeps nothing of each one it found.
TEST_F(HostDosFilesTest, AnEntryThatHasGoneIsForgotten) {
  fs::create_directories(host(temp("GONE")));
  write_file(temp("GONE.TXT"), "x");
  write_file(temp("STAYS.TXT"), "x");
  HostTree& tree = files->tree();
  HostDirectory& dir = tree.directory('C', {"WINDOWS", "TEMP"});
  ASSERT_NE(tree.find(dir, "GONE"), nullptr);
  ASSERT_NE(tree.find(dir, "GONE.TXT"), nullptr);
  fs::remove(host(temp("GONE")));
  fs::remove(host(temp("GONE.TXT")));
  EXPECT_EQ(error_of([&] { files->remove_directory("C:\\WINDOWS\\TEMP\\GONE"); }),
            err::kPathNotFound);
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\WINDOWS\\TEMP\\GONE.TXT"); }),
            err::kFileNotFound);
  EXPECT_EQ(tree.find(dir, "GONE"), nullptr);
  EXPECT_EQ(tree.find(dir, "GONE.TXT"), nullptr);
  EXPECT_NE(tree.find(dir, "STAYS.TXT"), nullptr);
}

TEST_F(HostDosFilesTest, CreateOrKeepLeavesAnExistingFileAlone) {
  write_file("RO.TXT", "keep");
  make_read_only("RO.TXT");
  files->open("C:\\RO.TXT", 1, OpenMode::kCreateOrKeep);
  files->close(1);
  files->open("C:\\NEW.TXT", 1, OpenMode::kCreateOrKeep);
  files->close(1);
  EXPECT_EQ(read_file("RO.TXT"), "keep");
  EXPECT_TRUE(exists("NEW.TXT"));
  EXPECT_EQ(read_file("NEW.TXT"), "");
}

TEST_F(HostDosFilesTest, DriveNotMappedAndDriveNotReady) {
  EXPECT_EQ(error_of([&] { files->open("D:\\X.TXT", 1, OpenMode::kCreateOrKeep); }),
            err::kDeviceUnavailable);
  EXPECT_EQ(error_of([&] { files->open("D:X.TXT", 1, OpenMode::kCreateOrKeep); }),
            err::kDeviceUnavailable);
  DriveMap missing;
  missing.map('C', (root() / "gone").string());
  HostDosFiles on_missing(missing);
  EXPECT_EQ(error_of([&] { on_missing.open("C:\\X.TXT", 1, OpenMode::kCreateOrKeep); }),
            err::kDiskNotReady);
  EXPECT_EQ(error_of([&] { on_missing.delete_files("C:\\X.TXT"); }), err::kDiskNotReady);
}

TEST_F(HostDosFilesTest, PathComponentsMatchDosNamesWithoutRegardToCase) {
  fs::create_directory(host("cache"));
  write_file("cache/Data.Bin", "x");
  files->delete_files("C:\\CACHE\\data.bin");
  EXPECT_FALSE(exists("cache/Data.Bin"));
  files->remove_directory("c:\\cache");
  EXPECT_FALSE(exists("cache"));
}

// The order in which the host lists a directory.
std::vector<std::string> directory_order(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
      names.push_back(e->d_name);
  closedir(d);
  return names;
}

TEST_F(HostDosFilesTest, WildcardsDeleteNormalFilesUntilARefusal) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "keep.doc", ".hidden.txt"})
    write_file(temp(name), "x");
  write_file(temp("r.txt"), "x");
  make_read_only(temp("r.txt"));
  fs::create_directory(host(temp("sub.txt")));
  ASSERT_EQ(mkfifo(host(temp("pipe.txt")).c_str(), 0644), 0);

  EXPECT_EQ(error_of([&] { files->delete_files("C:\\WINDOWS\\TEMP\\*.TXT"); }),
            err::kPathFileAccess);
  // Matches found before the read-only one are gone, later ones stay.
  bool before_refusal = true;
  for (const std::string& name : directory_order(host("WINDOWS/TEMP"))) {
    if (name == "r.txt") before_refusal = false;
    if (name.size() == 5 && name != "r.txt" && name.ends_with(".txt")) {
      EXPECT_EQ(exists(temp(name)), !before_refusal) << name;
    }
  }
  EXPECT_TRUE(exists(temp("r.txt")));
  EXPECT_TRUE(exists(temp(".hidden.txt")));
  EXPECT_TRUE(exists(temp("sub.txt")));
  EXPECT_TRUE(exists(temp("pipe.txt")));
  EXPECT_TRUE(exists(temp("keep.doc")));

  // "*" alone matches only names without an extension; nothing matches here.
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\WINDOWS\\TEMP\\*"); }), err::kFileNotFound);
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\WINDOWS\\TEMP\\"); }), err::kFileNotFound);
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\NOWHERE\\*.*"); }), err::kFileNotFound);
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\WINDOWS\\TEMP\\.HIDDEN.TXT"); }),
            err::kBadFileName);
}

TEST_F(HostDosFilesTest, WildcardsNeverMatchHiddenSystemOrDirectoryEntries) {
  // No refusal here, so every match goes whatever the directory order: what stays was
  // never matched.
  for (const char* name : {"a.txt", ".hidden.txt", ".HID"}) write_file(temp(name), "x");
  fs::create_directory(host(temp("sub.txt")));
  ASSERT_EQ(mkfifo(host(temp("pipe.txt")).c_str(), 0644), 0);
  fs::create_symlink("a.txt", host(temp("link.txt")));
  files->delete_files("C:\\WINDOWS\\TEMP\\*.TXT");
  EXPECT_FALSE(exists(temp("a.txt")));
  EXPECT_FALSE(fs::is_symlink(host(temp("link.txt"))));
  EXPECT_TRUE(exists(temp(".hidden.txt")));
  EXPECT_TRUE(fs::is_directory(host(temp("sub.txt"))));
  EXPECT_TRUE(fs::is_fifo(host(temp("pipe.txt"))));
  // The hidden entries' aliases match "~*.*" and "*.*" too: still never deleted.
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\WINDOWS\\TEMP\\~*.*"); }), err::kFileNotFound);
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\WINDOWS\\TEMP\\*.*"); }), err::kFileNotFound);
  EXPECT_TRUE(exists(temp(".hidden.txt")));
  EXPECT_TRUE(exists(temp(".HID")));
}

// "/" is no separator in DOS and no character the opens refuse: a name that holds one
// matches nothing, and nothing is ever created through it.
TEST_F(HostDosFilesTest, SlashInANameMatchesNothingAndCreatesNothing) {
  write_file(temp("a.txt"), "x");
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\WINDOWS/TEMP\\A.TXT"); }), err::kFileNotFound);
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\WINDOWS\\TEMP/A.TXT"); }), err::kFileNotFound);
  EXPECT_EQ(error_of([&] { files->open("C:\\WINDOWS\\TEMP/A.TXT", 1, OpenMode::kReadLines); }),
            err::kFileNotFound);
  // Creating "WINDOWS/NEW" in the root would make a file inside WINDOWS on the host.
  EXPECT_EQ(error_of([&] { files->open("C:\\WINDOWS/NEW", 1, OpenMode::kWriteLines); }),
            err::kTooManyFiles);
  EXPECT_EQ(error_of([&] { files->open("C:\\WINDOWS/NEW", 1, OpenMode::kCreateOrKeep); }),
            err::kPathFileAccess);
  EXPECT_FALSE(exists("WINDOWS/NEW"));
  EXPECT_TRUE(exists(temp("a.txt")));
}

// With no descriptor left, every path reports the same cause: 67, whether the drive's
// root, a directory on the way, the directory being read or the file itself fails to open.
TEST_F(HostDosFilesTest, NoDescriptorLeftIs67OnEveryPath) {
  write_file(temp("a.txt"), "x");
  fs::create_directory(host(temp("SUB")));
  auto in_child_without_descriptors = [&](auto prepare, auto action) {
    int results[2];
    EXPECT_EQ(pipe(results), 0);
    const pid_t child = fork();
    if (child == 0) {
      HostDosFiles fresh(drives);
      prepare(fresh);
      // The undefined-behaviour sanitizer checks each dynamic type once and needs a
      // descriptor to do so: let it see these types while there are descriptors left.
      (void)fresh.any_open();
      (void)error_of([] { raise(err::kFileNotFound); });
      {
        // A folder's index is read at its first lookup, which comes after the descriptors
        // are gone: its types are seen here first.
        UniqueFd folder(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        (void)DirectoryIndex::read(folder.get()).find("A.TXT");
      }
      while (::dup(0) >= 0) {
      }
      const int error = error_of([&] { action(fresh); });
      (void)!::write(results[1], &error, sizeof error);
      _exit(0);
    }
    ::close(results[1]);
    int error = -1;
    EXPECT_EQ(::read(results[0], &error, sizeof error), static_cast<ssize_t>(sizeof error));
    ::close(results[0]);
    waitpid(child, nullptr, 0);
    return error;
  };
  auto nothing = [](HostDosFiles&) {};
  auto resolve_temp = [](HostDosFiles& f) { f.tree().directory('C', {"WINDOWS", "TEMP"}); };
  auto resolve_windows = [](HostDosFiles& f) { f.tree().directory('C', {"WINDOWS"}); };
  auto read_a = [](HostDosFiles& f) {
    f.open("C:\\WINDOWS\\TEMP\\A.TXT", 1, OpenMode::kReadLines);
  };
  auto delete_a = [](HostDosFiles& f) { f.delete_files("C:\\WINDOWS\\TEMP\\A.TXT"); };
  auto remove_sub = [](HostDosFiles& f) { f.remove_directory("C:\\WINDOWS\\TEMP\\SUB"); };
  EXPECT_EQ(in_child_without_descriptors(nothing, read_a), err::kTooManyFiles);          // root
  EXPECT_EQ(in_child_without_descriptors(resolve_windows, read_a), err::kTooManyFiles);  // TEMP
  EXPECT_EQ(in_child_without_descriptors(resolve_temp, read_a), err::kTooManyFiles);     // the file
  EXPECT_EQ(in_child_without_descriptors(nothing, delete_a), err::kTooManyFiles);
  EXPECT_EQ(in_child_without_descriptors(resolve_windows, delete_a), err::kTooManyFiles);
  EXPECT_EQ(in_child_without_descriptors(resolve_windows, remove_sub), err::kTooManyFiles);
  EXPECT_TRUE(exists(temp("a.txt")));
  EXPECT_TRUE(exists(temp("SUB")));
}

// A file with a second name elsewhere is never written through: writing it replaces it.
TEST_F(HostDosFilesTest, WritingNeverGoesThroughAHardLink) {
  test::ScratchDir outside;
  const fs::path precious = outside.path() / "precious.txt";
  std::ofstream(precious) << "outside";
  fs::create_hard_link(precious, host("CLWARDEN.$$$"));
  files->open("C:\\CLWARDEN.$$$", 6, OpenMode::kWriteLines);
  files->write_line(6, "LISTING");
  files->close(6);
  EXPECT_EQ(read_file("CLWARDEN.$$$"), "LISTING\r\n");
  std::ifstream in(precious);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
  EXPECT_EQ(fs::hard_link_count(precious), 1u);
  // The interpreter's redirection opens its target the same way.
  fs::create_hard_link(precious, host("OUT.TXT"));
  UniqueFd fd = files->open_file("C:\\OUT.TXT", OpenMode::kWriteLines);
  ASSERT_EQ(::write(fd.get(), "x", 1), 1);
  std::ifstream again(precious);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "outside");
}

// The program's own files are looked up on the host at the moment of use: a file that
// appeared or went after the directory was read is seen as it is now.
TEST_F(HostDosFilesTest, OwnFilesAreLookedUpNow) {
  files->look_up_now({"C:\\CLWARDEN.$$$", "C:\\CLWARDEN.IDX"});
  write_file("OTHER.TXT", "x");
  files->delete_files("C:\\OTHER.TXT");  // the root is read now, without the own files
  write_file("CLWARDEN.$$$", "left behind");
  write_file("LATE.TXT", "x");
  files->delete_files("C:\\CLWARDEN.$$$");
  EXPECT_FALSE(exists("CLWARDEN.$$$"));
  // Another name of the same directory still goes by what was read before.
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\LATE.TXT"); }), err::kFileNotFound);
  EXPECT_TRUE(exists("LATE.TXT"));
  // Gone since the last look: reading it finds nothing.
  write_file("CLWARDEN.IDX", "A\r\n");
  files->open("C:\\CLWARDEN.IDX", 3, OpenMode::kReadLines);
  files->close(3);
  fs::remove(host("CLWARDEN.IDX"));
  EXPECT_EQ(error_of([&] { files->open("C:\\CLWARDEN.IDX", 3, OpenMode::kReadLines); }),
            err::kFileNotFound);
  // Replaced by a FIFO: never opened.
  ASSERT_EQ(mkfifo(host("CLWARDEN.IDX").c_str(), 0644), 0);
  EXPECT_EQ(error_of([&] { files->open("C:\\CLWARDEN.IDX", 3, OpenMode::kWriteLines); }),
            err::kPathFileAccess);
}

// A directory that went after its folder was read (a child command removed it) is a path
// not found, as for one that was never there, not a refusal.
TEST_F(HostDosFilesTest, RemovingADirectoryThatWentMeanwhileIsPathNotFound) {
  fs::create_directories(host(temp("SUB")));
  write_file(temp("a.txt"), "x");
  files->delete_files("C:\\WINDOWS\\TEMP\\A.TXT");  // the folder is read and kept
  fs::remove(host(temp("SUB")));
  EXPECT_EQ(error_of([&] { files->remove_directory("C:\\WINDOWS\\TEMP\\SUB"); }),
            err::kPathNotFound);
  // Replaced by a file meanwhile: not a directory to remove either.
  write_file(temp("SUB"), "now a file");
  EXPECT_EQ(error_of([&] { files->remove_directory("C:\\WINDOWS\\TEMP\\SUB"); }),
            err::kPathNotFound);
  EXPECT_TRUE(exists(temp("SUB")));
}

TEST_F(HostDosFilesTest, DeletingALinkRemovesOnlyTheLink) {
  test::ScratchDir outside;
  std::ofstream(outside.path() / "target.txt") << "precious";
  fs::create_symlink(outside.path() / "target.txt", host(temp("link.txt")));
  fs::create_directory_symlink(outside.path(), host(temp("dirlink")));
  files->delete_files("C:\\WINDOWS\\TEMP\\LINK.TXT");
  files->delete_files("C:\\WINDOWS\\TEMP\\DIRLINK");  // a link to a folder is a file too
  EXPECT_FALSE(exists(temp("link.txt")));
  EXPECT_FALSE(exists(temp("dirlink")));
  std::ifstream in(outside.path() / "target.txt");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "precious");
}

TEST_F(HostDosFilesTest, ReadOnlyAndOpenFilesAreNotDeleted) {
  write_file(temp("ro.txt"), "x");
  make_read_only(temp("ro.txt"));
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\WINDOWS\\TEMP\\RO.TXT"); }),
            err::kPathFileAccess);
  EXPECT_TRUE(exists(temp("ro.txt")));
  files->open("C:\\CLWARDEN.IDX", 3, OpenMode::kWriteLines);
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\CLWARDEN.IDX"); }), err::kFileAlreadyOpen);
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\*.IDX"); }), err::kFileAlreadyOpen);
  files->close(3);
  files->delete_files("C:\\CLWARDEN.IDX");
  EXPECT_FALSE(exists("CLWARDEN.IDX"));
}

TEST_F(HostDosFilesTest, CollidingAliasesNameNothingAndSecondAliasesNameEachEntry) {
  // Two host names whose aliases collide (found by search; pinned here).
  const std::string first = "scratch file 175376.txt", second = "scratch file 332507.txt";
  ASSERT_EQ(alias_of(first), alias_of(second));
  ASSERT_EQ(alias_of(first), "~FOUEC5M.TXT");
  write_file(temp(first), "1");
  write_file(temp(second), "2");
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\WINDOWS\\TEMP\\~FOUEC5M.TXT"); }),
            err::kFileNotFound);
  EXPECT_EQ(
      error_of([&] { files->open("C:\\WINDOWS\\TEMP\\~FOUEC5M.TXT", 1, OpenMode::kReadLines); }),
      err::kFileNotFound);
  EXPECT_TRUE(exists(temp(first)));
  EXPECT_TRUE(exists(temp(second)));
  files->delete_files("C:\\WINDOWS\\TEMP\\" + second_alias_of(first));
  EXPECT_FALSE(exists(temp(first)));
  EXPECT_TRUE(exists(temp(second)));
}

TEST_F(HostDosFilesTest, LongNameKeepsItsDosNameWhileOthersComeAndGo) {
  const std::string long_name = "Quarterly Report (final).docx";
  write_file(temp(long_name), "x");
  write_file(temp("QUARTE~1.DOC"), "a name that looks like an alias");
  auto dos_name_now = [&] {
    UniqueFd dir(open(host("WINDOWS/TEMP").c_str(), O_RDONLY | O_DIRECTORY));
    DirectoryIndex index = DirectoryIndex::read(dir.get());
    for (const IndexedEntry& entry : index.entries())
      if (entry.host_name == long_name) return entry.dos_name;
    return std::string("(missing)");
  };
  const std::string alias = dos_name_now();
  EXPECT_EQ(alias.find('~'), 0u);
  for (int i = 0; i < 50; ++i) write_file(temp("Quarterly Report " + std::to_string(i)), "y");
  for (int i = 0; i < 50; i += 2) fs::remove(host(temp("Quarterly Report " + std::to_string(i))));
  write_file(temp("quarterly report (final).docx"), "case variant: its own alias");
  fs::remove(host(temp("QUARTE~1.DOC")));
  EXPECT_EQ(dos_name_now(), alias);
  files->delete_files("C:\\WINDOWS\\TEMP\\" + alias);
  EXPECT_FALSE(exists(temp(long_name)));
  EXPECT_TRUE(exists(temp("quarterly report (final).docx")));
}

TEST_F(HostDosFilesTest, CaseTwinsAreReachedOnlyByTheirAliases) {
  write_file(temp("a.txt"), "lower");
  write_file(temp("A.TXT"), "upper");
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\WINDOWS\\TEMP\\A.TXT"); }), err::kFileNotFound);
  files->delete_files("C:\\WINDOWS\\TEMP\\" + alias_of("a.txt"));
  EXPECT_FALSE(exists(temp("a.txt")));
  EXPECT_TRUE(exists(temp("A.TXT")));
}

TEST_F(HostDosFilesTest, RemoveDirectory) {
  fs::create_directories(host(temp("full/inner")));
  fs::create_directory(host(temp("empty")));
  write_file(temp("file"), "x");
  EXPECT_EQ(error_of([&] { files->remove_directory("C:\\WINDOWS\\TEMP\\FULL"); }),
            err::kPathFileAccess);
  EXPECT_EQ(error_of([&] { files->remove_directory("C:\\WINDOWS\\TEMP\\GONE"); }),
            err::kPathNotFound);
  EXPECT_EQ(error_of([&] { files->remove_directory("C:\\WINDOWS\\TEMP\\FILE"); }),
            err::kPathNotFound);
  EXPECT_EQ(error_of([&] { files->remove_directory("C:\\NOWHERE\\X"); }), err::kPathNotFound);
  files->remove_directory("c:\\windows\\temp\\empty");
  EXPECT_FALSE(exists(temp("empty")));
  EXPECT_TRUE(exists(temp("full/inner")));
}

TEST_F(HostDosFilesTest, FifoIsNeverOpenedOrDeleted) {
  ASSERT_EQ(mkfifo(host(temp("pipe")).c_str(), 0644), 0);
  // A read-lines open of a FIFO would block for ever if it were really opened.
  EXPECT_EQ(error_of([&] { files->open("C:\\WINDOWS\\TEMP\\PIPE", 1, OpenMode::kReadLines); }),
            err::kPathFileAccess);
  EXPECT_EQ(error_of([&] { files->delete_files("C:\\WINDOWS\\TEMP\\PIPE"); }), err::kFileNotFound);
  EXPECT_TRUE(exists(temp("pipe")));
}

}  // namespace
}  // namespace cw
