// The metrics file on the host: replaced whole, never through what stands at its name, the
// old file whole after any failed step, and counters that restart when the old file
// cannot be read.
#include "log/run_metrics_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/file_replacement.h"
#include "host_call_fault.h"
#include "log/run_metrics.h"
#include "metrics_reader.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;
using test::HostCall;
using test::HostCallFault;

RunTally tally_of(std::uint64_t files, std::uint64_t bytes) {
  RunTally tally;
  tally.deleted_files = files;
  tally.bytes_freed = bytes;
  tally.recorded = 1;
  return tally;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MetricsFile : public test::TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    fs::create_directories(folder());
  }
  fs::path folder() const { return host("metrics"); }
  fs::path file() const { return folder() / "clearwarden.prom"; }
  MetricsSetting setting() const { return {file().string(), "scratch"}; }
  std::optional<std::string> write(std::uint64_t files, std::uint64_t bytes,
                                   std::int64_t now = 1798600000) const {
    return write_metrics_file(setting(), tally_of(files, bytes), now);
  }
  std::string total_files() const {
    return test::read_metrics(contents(file()))
        .samples["clearwarden_deleted_files_total{instance=\"scratch\"}"];
  }
  // The names in the metrics folder: the file alone, never a new file left beside it.
  std::vector<std::string> names() const { return test::entries_below(folder()); }
};

TEST_F(MetricsFile, ReplacesTheFileWholeWithCountersCarriedAndLeavesNoNewFile) {
  const mode_t saved = umask(077);
  ASSERT_EQ(write(2, 8192, 100), std::nullopt);
  ASSERT_EQ(write(3, 4096, 200), std::nullopt);
  umask(saved);
  const std::string first = metrics_text(tally_of(2, 8192), "", 100, "scratch");
  EXPECT_EQ(contents(file()), metrics_text(tally_of(3, 4096), first, 200, "scratch"));
  EXPECT_EQ(total_files(), "5");
  EXPECT_EQ(names(), std::vector<std::string>{"clearwarden.prom"});
  struct stat st {};
  ASSERT_EQ(lstat(file().c_str(), &st), 0);
  // A collector that runs as another user can read it, whatever the run's umask.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(MetricsFile, APathThatIsNoFileOrAFolderThatIsNotThereWritesNothing) {
  struct Case {
    std::string path;
    std::string why;
  } cases[] = {
      {"clearwarden.prom", "it is no absolute path of a file"},
      {"/", "it is no absolute path of a file"},
      {(folder() / "..").string(), "it is no absolute path of a file"},
      {folder().string() + "/", "it is no absolute path of a file"},
      {(host("missing") / "clearwarden.prom").string(),
       "its folder " + host("missing").string() + " does not exist (No such file or directory)"},
      {(host("CLWARDEN.DIR") / "clearwarden.prom").string(),
       "its folder " + host("CLWARDEN.DIR").string() + " does not exist (Not a directory)"},
  };
  write_file("CLWARDEN.DIR", "C:\\WINDOWS\\TEMP\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(write_metrics_file({c.path, ""}, tally_of(1, 1), 100), c.why);
  }
  EXPECT_FALSE(fs::exists(host("missing")));
  EXPECT_TRUE(names().empty());
}

// A link, a folder or a FIFO at the file's name is never written through, never replaced:
// what it leads to stays as it was. A link another user planted goes on pointing where it
// did; the run says why it wrote nothing.
TEST_F(MetricsFile, WhatStandsAtItsNameIsNeverWrittenThroughOrReplaced) {
  write_file("PRECIOUS.TXT", "precious");
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string why;
  } cases[] = {
      {"a link to a file", [&] { fs::create_symlink(host("PRECIOUS.TXT"), file()); },
       "it is a symbolic link, never replaced"},
      {"a dangling link", [&] { fs::create_symlink(host("MADE.TXT"), file()); },
       "it is a symbolic link, never replaced"},
      {"a folder", [&] { fs::create_directory(file()); }, "it is a folder, never replaced"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(file().c_str(), 0644), 0); },
       "it is no regular file, never replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    const auto before = test::entries_below(folder());
    EXPECT_EQ(write(1, 4096), c.why);
    EXPECT_EQ(test::entries_below(folder()), before);
    EXPECT_EQ(read_file("PRECIOUS.TXT"), "precious");
    EXPECT_FALSE(exists("MADE.TXT"));
    fs::remove(file());
  }
}

// A device named as the file (a setting that names no file, as /dev/null): never written,
// never replaced. The device is made in the test's own folder, never the system's: with
// the guard broken, the run would replace whatever device the test named.
TEST_F(MetricsFile, ADeviceIsNeverReplaced) {
  if (mknod(file().c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device here (needs root): " << std::strerror(errno);
  struct stat before {};
  ASSERT_EQ(lstat(file().c_str(), &before), 0);
  EXPECT_EQ(write(1, 4096), "it is no regular file, never replaced");
  struct stat after {};
  ASSERT_EQ(lstat(file().c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(names(), std::vector<std::string>{"clearwarden.prom"});
}

// As root: the way to the folder through another user's link into root's folder is
// refused, as the way to a drive's folder is.
TEST_F(MetricsFile, AnotherUsersLinkOnTheWayLeadsNowhere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  fs::create_directories(host("alice"));
  ASSERT_EQ(chown(host("alice").c_str(), 65533, 65533), 0);
  fs::create_symlink(folder(), host("alice/metrics"));
  ASSERT_EQ(lchown(host("alice/metrics").c_str(), 65533, 65533), 0);
  const std::optional<std::string> why = write_metrics_file(
      {host("alice/metrics/clearwarden.prom").string(), ""}, tally_of(1, 1), 100);
  ASSERT_TRUE(why);
  EXPECT_TRUE(why->starts_with("the way to its folder " + host("alice/metrics").string() +
                               " is refused: the way to it steps from "))
      << *why;
  EXPECT_TRUE(names().empty());
}

// Between the look and the rename another link may take the name: the rename replaces that
// link, and what it points to is never written. A link at the new file's own name is
// never opened.
TEST_F(MetricsFile, ALinkSwappedInIsReplacedNotFollowed) {
  write_file("PRECIOUS.TXT", "precious");
  const int dir = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  fs::create_symlink(host("PRECIOUS.TXT"), file());
  EXPECT_EQ(replace_file(dir, "clearwarden.prom", "new\n", 0644), std::nullopt);
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(contents(file()), "new\n");
  EXPECT_EQ(read_file("PRECIOUS.TXT"), "precious");
  const fs::path temporary = folder() / replacement_temporary_name("clearwarden.prom");
  fs::create_symlink(host("PRECIOUS.TXT"), temporary);
  const std::optional<ReplacementFailure> failure =
      replace_file(dir, "clearwarden.prom", "newer\n", 0644);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, ReplacementStep::kCreate);
  EXPECT_EQ(failure->host_errno, EEXIST);
  EXPECT_EQ(read_file("PRECIOUS.TXT"), "precious");
  EXPECT_EQ(contents(file()), "new\n");
  ::close(dir);
}

// Each step of the replacement refused by the host (a full disk at the write, an I/O error
// at the sync, a rename refused): the old file stays whole and no new file is left.
TEST_F(MetricsFile, AFailedStepLeavesTheOldFileWholeAndNoNewFile) {
  ASSERT_EQ(write(2, 8192), std::nullopt);
  const std::string old = contents(file());
  struct Case {
    HostCall call;
    int error;
    std::string why;
  } cases[] = {
      {HostCall::kOpenat, EACCES, "its new file cannot be created (Permission denied)"},
      {HostCall::kWrite, ENOSPC, "its new file cannot be written (No space left on device)"},
      {HostCall::kWrite, EFBIG, "its new file cannot be written (File too large)"},
      {HostCall::kFsync, EIO, "its new file cannot be synced to the disk (Input/output error)"},
      {HostCall::kRenameat, EBUSY,
       "its new file cannot be renamed over it (Device or resource busy)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test::host_call_name(c.call));
    const HostCallFault fault(c.call, c.error, [](const std::string& target) {
      return target.find(".new-") != std::string::npos;
    });
    EXPECT_EQ(write(3, 4096), c.why + "; the old file stays as it was");
    EXPECT_TRUE(fault.struck());
    EXPECT_EQ(contents(file()), old);
    EXPECT_EQ(names(), std::vector<std::string>{"clearwarden.prom"});
  }
}

// A status the host cannot give: nothing is written (the file may be anything).
TEST_F(MetricsFile, AFileTheHostCannotDescribeIsLeftAlone) {
  ASSERT_EQ(write(2, 8192), std::nullopt);
  const std::string old = contents(file());
  const HostCallFault fault(HostCall::kStatx, EIO,
                            [&](const std::string& target) { return target == file().string(); });
  EXPECT_EQ(write(3, 4096), "the host cannot say what it is (Input/output error)");
  EXPECT_EQ(contents(file()), old);
}

// An old file that cannot be read as this program's (garbage, past the prefix that is read,
// one that cannot be opened) restarts the counters, and is replaced.
TEST_F(MetricsFile, AnOldFileThatCannotBeReadRestartsTheCounters) {
  const std::string counter = "clearwarden_deleted_files_total{instance=\"scratch\"} 40\n";
  struct Case {
    std::string name;
    std::string old;
    bool unopenable;
    std::string total;
  } cases[] = {
      {"garbage", std::string(5000, '\xff') + "\n", false, "3"},
      {"the counter past the prefix", std::string(kPreviousMetricsBytes, '#') + "\n" + counter,
       false, "3"},
      {"a counter cut at the prefix's end",
       std::string(kPreviousMetricsBytes - counter.size() + 1, '\n') + counter, false, "3"},
      {"the counter in the prefix of a huge file", counter + std::string(4 << 20, 'x'), false,
       "43"},
      {"a file that cannot be opened", counter, true, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file(), std::ios::binary) << c.old;
    const HostCallFault fault(
        HostCall::kOpenat, c.unopenable ? EACCES : 0,
        [&](const std::string& target) { return c.unopenable && target == file().string(); });
    EXPECT_EQ(write(3, 4096), std::nullopt);
    EXPECT_EQ(total_files(), c.total);
    EXPECT_EQ(fault.struck(), c.unopenable);
  }
}

// As root: a file of another user at the name is never replaced, whoever may write the
// folder; the run's own file in that user's folder is.
TEST_F(MetricsFile, AnotherUsersFileIsNeverReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  ASSERT_EQ(chown(folder().c_str(), 65533, 65533), 0);
  ASSERT_EQ(write(1, 4096), std::nullopt);
  std::ofstream(file()) << "theirs\n";
  ASSERT_EQ(chown(file().c_str(), 65533, 65533), 0);
  EXPECT_EQ(write(1, 4096), "it belongs to user 65533, never replaced");
  EXPECT_EQ(contents(file()), "theirs\n");
}

}  // namespace
}  // namespace cw
