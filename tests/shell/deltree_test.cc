/*
 * Runs DELTREE on trees built in a temporary drive and checks what it prints, what is gone and
 * what must remain. Most tests start the interpreter as a program; those that need a hook or an
 * injected host error run the command line inside the test process, where these can act. The
 * fixture places a folder outside the drive and a sibling file next to the trees, and many tests
 * end by checking that neither changed. The later tests swap or move directories during the walk,
 * through a hook that receives the name of the entry about to be entered.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/unique_fd.h"
#include "host_call_fault.h"
#include "immutable_entry.h"
#include "shell/interpreter.h"
#include "shell_test_helpers.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;
using test::run_interpreter;

// A chain of `depth` directories named "d" below `top`, with one file at the bottom. Built
// with descriptor-relative calls: the whole path is far longer than PATH_MAX.
void make_deep_chain(const fs::path& top, int depth) {
  // The ASSERT macros return from this helper alone, which is why it returns void; the calling
  // test goes on after a failure here.
  fs::create_directories(top);
  UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(mkdirat(fd.get(), "d", 0755), 0) << level;
    // The child is opened relative to the old descriptor before the assignment replaces it, so no
    // path grows with the depth.
    fd = UniqueFd(openat(fd.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid()) << level;
  }
  UniqueFd file(openat(fd.get(), "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(file.valid());
}

std::string contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads the status of the entry itself, so a symbolic link does not report the permissions of its
// target.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

using test::ImmutableEntry;

class Deltree : public test::TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    // Placed beside the drive's root, not below it, so a change here means that a removal left the
    // drive, for instance through a link.
    outside_ = root().parent_path() / "outside";
    fs::create_directories(outside_ / "nested");
    { std::ofstream(outside_ / "keep") << "keep"; }
    { std::ofstream(outside_ / "nested" / "inner.txt") << "inner"; }
    // Mode 0640 is set explicitly so that a permission change made through a link would show, even
    // if the contents stayed the same.
    fs::permissions(outside_ / "keep",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    write_file("WINDOWS/TEMP/SIBLING.TXT", "sibling");
  }

  void expect_outside_untouched() const {
    EXPECT_EQ(contents_of(outside_ / "keep"), "keep");
    EXPECT_EQ(mode_of(outside_ / "keep"),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(contents_of(outside_ / "nested" / "inner.txt"), "inner");
    EXPECT_EQ(contents_of(host("WINDOWS/TEMP/SIBLING.TXT")), "sibling");
  }

  // Runs a command line in this process, so that a test hook can act during it.
  std::string run_in_process(const std::string& line, const ShellHooks& hooks) const {
    // The capture file lies outside the drive, so it never appears among the entries that a test
    // compares.
    const fs::path captured = root().parent_path() / "captured.txt";
    {
      // The inner scope ends the descriptor's life before the file is read back. O_TRUNC matters
      // because a test may call this more than once: a shorter output must not keep the tail of
      // the one before.
      UniqueFd fd(::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      EXPECT_TRUE(fd.valid());
      run_command_line(line, fd.get(), hooks);
    }
    return contents_of(captured);
  }

  fs::path outside_;
};

TEST_F(Deltree, RemovesHiddenReadOnlyAndLinksWithoutFollowingThem) {
  fs::create_directories(host("WINDOWS/TEMP/T/sub/deeper/.hdir"));
  write_file("WINDOWS/TEMP/T/a.txt", "a");
  write_file("WINDOWS/TEMP/T/ro.txt", "ro");
  // On the host, unlinking needs write permission on the directory, not on the file, so an
  // owner-read file does not by itself prevent removal.
  fs::permissions(host("WINDOWS/TEMP/T/ro.txt"), fs::perms::owner_read);
  write_file("WINDOWS/TEMP/T/.hidden", "h");
  write_file("WINDOWS/TEMP/T/sub/deeper/.hdir/x", "x");
  fs::create_symlink(outside_, host("WINDOWS/TEMP/T/tolink"));
  fs::create_symlink(outside_ / "keep", host("WINDOWS/TEMP/T/sub/filelink"));
  // The target does not exist, so a check that follows the link would report the entry as missing
  // and leave it behind, and the directory could not be removed.
  fs::create_symlink("missing-target", host("WINDOWS/TEMP/T/sub/deeper/dangling"));
  // Opening a FIFO for reading can block until a writer comes; the entry has to be unlinked
  // without being opened that way.
  ASSERT_EQ(mkfifo(host("WINDOWS/TEMP/T/sub/pipe").c_str(), 0600), 0);

  EXPECT_EQ(run_interpreter("DELTREE /Y C:\\WINDOWS\\TEMP\\T\\ > NUL"), "");
  EXPECT_FALSE(exists("WINDOWS/TEMP/T"));
  EXPECT_TRUE(exists("WINDOWS/TEMP"));
  expect_outside_untouched();
}

TEST_F(Deltree, ArgumentsThatRemoveNothing) {
  fs::create_directories(host("WINDOWS/TEMP/T/sub"));
  // Each line fails for its own reason: no /Y, a different switch, no path, two paths, a missing
  // entry, a wildcard, the root of the drive, an unmapped drive and a missing parent folder. With
  // two paths even the first, which exists, must stay.
  const char* lines[] = {
      "DELTREE C:\\WINDOWS\\TEMP\\T",
      "DELTREE /N C:\\WINDOWS\\TEMP\\T",
      "DELTREE /Y",
      "DELTREE /Y C:\\WINDOWS\\TEMP\\T C:\\WINDOWS",
      "DELTREE /Y C:\\WINDOWS\\TEMP\\NO",
      "DELTREE /Y C:\\WINDOWS\\TEMP\\T*",
      "DELTREE /Y C:\\",
      "DELTREE /Y Q:\\TEMP",
      "DELTREE /Y C:\\WINDOWS\\NO\\T",
  };
  for (const char* line : lines) {
    const std::vector<std::string> shown = test::crlf_lines(run_interpreter(line));
    ASSERT_FALSE(shown.empty()) << line;
    // rfind with position 0 can match only at the start, so 0 means that the line begins with a
    // blank, as DELTREE's own messages do. "Bad command or file name" would fail here.
    for (const std::string& text : shown) EXPECT_EQ(text.rfind(' ', 0), 0u) << line << ": " << text;
    EXPECT_TRUE(exists("WINDOWS/TEMP/T/sub")) << line;
  }
  EXPECT_TRUE(exists("WINDOWS/TEMP/SIBLING.TXT"));
}

TEST_F(Deltree, NamedLinkOrFileIsUnlinkedAlone) {
  fs::create_symlink(outside_, host("WINDOWS/TEMP/dirlink"));
  fs::create_symlink(outside_ / "keep", host("WINDOWS/TEMP/filelink"));
  write_file("WINDOWS/TEMP/plain.txt", "p");
  // A path that ends in "\" names a directory, and only a directory.
  EXPECT_EQ(run_interpreter("deltree /y c:\\windows\\temp\\dirlink\\"), " Path not found\r\n");
  EXPECT_EQ(run_interpreter("DELTREE /Y C:\\WINDOWS\\TEMP\\PLAIN.TXT\\"), " Path not found\r\n");
  EXPECT_TRUE(fs::is_symlink(host("WINDOWS/TEMP/dirlink")));
  EXPECT_TRUE(exists("WINDOWS/TEMP/plain.txt"));
  // Without the final backslash the link itself is named, so it is unlinked and the folder it
  // points to stays.
  EXPECT_EQ(run_interpreter("deltree /y c:\\windows\\temp\\dirlink"), "");
  EXPECT_EQ(run_interpreter("DELTREE /Y C:\\WINDOWS\\TEMP\\FILELINK"), "");
  EXPECT_EQ(run_interpreter("DELTREE /Y C:\\WINDOWS\\TEMP\\PLAIN.TXT"), "");
  EXPECT_FALSE(exists("WINDOWS/TEMP/dirlink"));
  EXPECT_FALSE(exists("WINDOWS/TEMP/filelink"));
  EXPECT_FALSE(exists("WINDOWS/TEMP/plain.txt"));
  expect_outside_untouched();
}

TEST_F(Deltree, DeepTreeNeedsNeitherStackNorDescriptors) {
  // At two bytes a level ("/d"), 10000 levels make a path of some 20000 bytes, against a PATH_MAX
  // of 4096 on Linux. A walk that built whole paths, or kept a descriptor open for each level,
  // would run into a limit.
  make_deep_chain(host("WINDOWS/TEMP/DEEP"), 10000);
  EXPECT_EQ(run_interpreter("DELTREE /Y C:\\WINDOWS\\TEMP\\DEEP\\"), "");
  EXPECT_FALSE(exists("WINDOWS/TEMP/DEEP"));
  expect_outside_untouched();
}

TEST_F(Deltree, WideDirectory) {
  const fs::path wide = host("WINDOWS/TEMP/WIDE");
  fs::create_directories(wide);
  // Each temporary stream creates an empty file and closes it at once, so the loop holds no more
  // than one open. The 100 folders added below mix entries to unlink with entries to walk.
  for (int i = 0; i < 20000; ++i) std::ofstream(wide / ("f" + std::to_string(i)));
  for (int i = 0; i < 100; ++i) {
    fs::create_directories(wide / ("d" + std::to_string(i)));
    std::ofstream(wide / ("d" + std::to_string(i)) / "x");
  }
  EXPECT_EQ(run_interpreter("DELTREE /Y C:\\WINDOWS\\TEMP\\WIDE"), "");
  EXPECT_FALSE(exists("WINDOWS/TEMP/WIDE"));
}

// A subtree whose entry the host refuses to unlink, or whose directory it refuses to open,
// stays; every other subtree is removed beside it, and the command says that some entries
// could not be removed.
TEST_F(Deltree, AnErrorInOneSubtreeStopsNeitherTheOthersNorTheReport) {
  enum class Fault { kImmutableFile, kSubdirectoryThatCannotBeOpened };
  // The immutable flag last: a file system without it skips that case alone.
  for (Fault fault : {Fault::kSubdirectoryThatCannotBeOpened, Fault::kImmutableFile}) {
    SCOPED_TRACE(fault == Fault::kImmutableFile ? "immutable file" : "open refused");
    for (int i = 0; i < 20; ++i) {
      const std::string sub = "WINDOWS/TEMP/T/d" + std::to_string(i);
      fs::create_directories(host(sub + "/inner"));
      write_file(sub + "/a.txt", "a");
      write_file(sub + "/inner/f.txt", "f");
    }
    write_file("WINDOWS/TEMP/T/d5/inner/held.txt", "held");
    std::string output;
    // What stays in both cases: the failing folder and those above it, since a directory that is
    // not empty cannot be removed. The other 19 subtrees go, and so does d5/a.txt, which lies
    // beside the failure.
    std::vector<std::string> left = {"SIBLING.TXT", "T", "T/d5", "T/d5/inner"};
    if (fault == Fault::kImmutableFile) {
      // Must stay alive while the command runs. The flag protects held.txt alone, so f.txt beside
      // it is still removed and only held.txt joins the list.
      ImmutableEntry held(host("WINDOWS/TEMP/T/d5/inner/held.txt"));
      if (!held.made()) GTEST_SKIP() << "the file system keeps no immutable flag";
      output = run_interpreter("DELTREE /Y C:\\WINDOWS\\TEMP\\T");
      left.push_back("T/d5/inner/held.txt");
    } else {
      // The error is injected in this process, so the command has to run here too. It strikes
      // every attempt to open d5/inner; a single failure could be hidden by a retry. With the
      // folder unopened, both files in it stay.
      const test::HostCallFault refused(
          test::HostCall::kOpenat, EIO,
          [](const std::string& target) { return target.ends_with("/T/d5/inner"); }, 0,
          /*every_time=*/true);
      output = run_in_process("DELTREE /Y C:\\WINDOWS\\TEMP\\T", {});
      // Shows that the walk did reach the refused open; otherwise the case would not have tested
      // the fault.
      EXPECT_TRUE(refused.struck());
      left.insert(left.end(), {"T/d5/inner/f.txt", "T/d5/inner/held.txt"});
    }
    EXPECT_EQ(output, " Some entries could not be removed\r\n");
    // The names added last are out of order, and the comparison below is between whole lists, so
    // order counts.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(test::entries_below(host("WINDOWS/TEMP")), left);
    // The next fault builds the same tree again and must not find leftovers of this one.
    fs::remove_all(host("WINDOWS/TEMP/T"));
  }
  expect_outside_untouched();
}

TEST_F(Deltree, AnotherFileSystemIsNeverEntered) {
  fs::create_directories(host("WINDOWS/TEMP/T/other"));
  write_file("WINDOWS/TEMP/T/other/gone.txt", "g");
  // Mounted before mounted.txt is written, so that the file lands on the tmpfs and not in the
  // folder underneath.
  test::TmpfsMount mount(host("WINDOWS/TEMP/T/MNT"));
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file("WINDOWS/TEMP/T/MNT/mounted.txt", "m");
  EXPECT_EQ(run_interpreter("DELTREE /Y C:\\WINDOWS\\TEMP\\T"),
            " Some entries could not be removed\r\n");
  EXPECT_EQ(read_file("WINDOWS/TEMP/T/MNT/mounted.txt"), "m");
  // The mount keeps T itself in place, but the folder next to it is still removed.
  EXPECT_FALSE(exists("WINDOWS/TEMP/T/other"));
  // Named directly, a mount point is not removed either.
  EXPECT_EQ(run_interpreter("DELTREE /Y C:\\WINDOWS\\TEMP\\T\\MNT"), " Access denied\r\n");
  EXPECT_EQ(read_file("WINDOWS/TEMP/T/MNT/mounted.txt"), "m");
}

TEST_F(Deltree, DirectorySwappedForALinkBeforeItIsEntered) {
  fs::create_directories(host("WINDOWS/TEMP/T/sub"));
  write_file("WINDOWS/TEMP/T/sub/f.txt", "f");
  const fs::path stash = root().parent_path() / "stash";
  fs::create_directories(stash);
  int swaps = 0;
  // The swap happens after the walk has looked at "sub" as a directory and before it opens it. The
  // walk then finds a link, which it unlinks like any other entry, so T goes and nothing is
  // printed.
  const ShellHooks hooks{[&](std::string_view name) {
    if (name != "sub") return;
    fs::rename(host("WINDOWS/TEMP/T/sub"), stash / "sub");
    fs::create_symlink(outside_, host("WINDOWS/TEMP/T/sub"));
    ++swaps;
  }};
  EXPECT_EQ(run_in_process("DELTREE /Y C:\\WINDOWS\\TEMP\\T\\", hooks), "");
  // Without this count the test would also pass if the hook had never run and the tree had simply
  // been removed.
  EXPECT_EQ(swaps, 1);
  EXPECT_FALSE(exists("WINDOWS/TEMP/T"));
  EXPECT_EQ(contents_of(stash / "sub" / "f.txt"), "f");
  expect_outside_untouched();
}

// Swapped for another directory (one moved in from outside the tree) between the look and
// the open: the directory opened is not the one looked at, and is never entered.
TEST_F(Deltree, DirectorySwappedForAnotherDirectoryBeforeItIsEntered) {
  fs::create_directories(host("WINDOWS/TEMP/T/sub"));
  write_file("WINDOWS/TEMP/T/sub/f.txt", "f");
  const fs::path stash = root().parent_path() / "stash";
  fs::create_directories(stash);
  const fs::path intruder = root().parent_path() / "intruder";
  fs::create_directories(intruder);
  std::ofstream(intruder / "precious.txt") << "precious";
  const ShellHooks hooks{[&](std::string_view name) {
    if (name != "sub") return;
    fs::rename(host("WINDOWS/TEMP/T/sub"), stash / "sub");
    fs::rename(intruder, host("WINDOWS/TEMP/T/sub"));
  }};
  // The output is not compared; what counts is that both directories, the one moved away and the
  // one moved in, keep their files.
  run_in_process("DELTREE /Y C:\\WINDOWS\\TEMP\\T\\", hooks);
  EXPECT_EQ(contents_of(host("WINDOWS/TEMP/T/sub/precious.txt")), "precious");
  EXPECT_EQ(contents_of(stash / "sub" / "f.txt"), "f");
  expect_outside_untouched();
}

TEST_F(Deltree, TopSwappedForALinkBeforeItIsEntered) {
  fs::create_directories(host("WINDOWS/TEMP/TOP"));
  write_file("WINDOWS/TEMP/TOP/f.txt", "f");
  // Not created beforehand, unlike in the tests above: the rename turns TOP itself into "stash",
  // so f.txt ends up directly in it.
  const fs::path stash = root().parent_path() / "stash";
  const ShellHooks hooks{[&](std::string_view name) {
    if (name != "TOP") return;
    fs::rename(host("WINDOWS/TEMP/TOP"), stash);
    fs::create_symlink(outside_, host("WINDOWS/TEMP/TOP"));
  }};
  EXPECT_EQ(run_in_process("DELTREE /Y C:\\WINDOWS\\TEMP\\TOP", hooks), "");
  EXPECT_FALSE(exists("WINDOWS/TEMP/TOP"));
  EXPECT_EQ(contents_of(stash / "f.txt"), "f");
  expect_outside_untouched();
}

// With or without siblings that walks beside it remove, the tree stays from the folder
// that was moved out upwards.
TEST_F(Deltree, DirectoryMovedOutOfTheTreeStopsTheWalk) {
  // With 0 siblings there is only the branch through "mid"; with 20 there is other work to share
  // out. Both must give the same message.
  for (int siblings : {0, 20}) {
    SCOPED_TRACE(std::to_string(siblings) + " siblings");
    fs::create_directories(host("WINDOWS/TEMP/T/mid/inner"));
    write_file("WINDOWS/TEMP/T/mid/inner/f.txt", "f");
    for (int i = 0; i < siblings; ++i) {
      // The siblings' inner folder is called "sub", not "inner", so the hook moves "mid" only when
      // the walk reaches that one branch.
      fs::create_directories(host("WINDOWS/TEMP/T/s" + std::to_string(i) + "/sub"));
      write_file("WINDOWS/TEMP/T/s" + std::to_string(i) + "/sub/f.txt", "f");
    }
    const ShellHooks hooks{[&](std::string_view name) {
      if (name == "inner") fs::rename(host("WINDOWS/TEMP/T/mid"), outside_ / "mid");
    }};
    const std::string output = run_in_process("DELTREE /Y C:\\WINDOWS\\TEMP\\T", hooks);
    EXPECT_EQ(output, " The tree changed while it was being removed; stopped\r\n");
    // Climbing from "mid" now reaches the outside folder, not T: nothing is removed there.
    EXPECT_TRUE(fs::is_directory(outside_ / "mid"));
    EXPECT_TRUE(exists("WINDOWS/TEMP/T"));
    // Both places are cleared so that the second round can build "mid" and move it out again; a
    // rename onto a directory that is not empty would fail.
    fs::remove_all(outside_ / "mid");
    fs::remove_all(host("WINDOWS/TEMP/T"));
  }
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
