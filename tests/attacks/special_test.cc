// Mount points, sockets, FIFOs and device nodes in the temp directory: never entered,
// never opened; at the top of the temp directory never listed and never deleted.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "host/unique_fd.h"
#include "shell_test_helpers.h"
#include "upkeep_safety_fixture.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

// A bind mount of `source` on `where` for the guard's lifetime (same file system, so the
// device numbers of both sides are the same). mounted() is false where mounting is refused.
class BindMount {
 public:
  BindMount(const fs::path& source, const fs::path& where) : where_(where) {
    fs::create_directories(where_);
    mounted_ = ::mount(source.c_str(), where_.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

// Names of the entries of `directory` that anything opened while the watch was on.
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path& directory) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_.valid()) inotify_add_watch(fd_.get(), directory.c_str(), IN_OPEN | IN_ACCESS);
  }
  bool valid() const { return fd_.valid(); }
  std::set<std::string> opened() const {
    std::set<std::string> names;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t n;
    while ((n = read(fd_.get(), buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) names.insert(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  UniqueFd fd_;
};

class SpecialEntryAttack : public test::SafetyTest {
 protected:
  // A listening UNIX socket bound at `path`; the descriptor stays open for the test.
  void make_socket(const fs::path& path) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd.valid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path) << path;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ASSERT_EQ(listen(fd.get(), 1), 0);
    sockets_.push_back(std::move(fd));
  }
  // A character device node like /dev/null; false where mknod is refused (not root).
  static bool make_device(const fs::path& path) {
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  }
  static bool present(const fs::path& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }

  std::vector<UniqueFd> sockets_;
};

// At the top of the temp directory: never listed, so never deleted, and never opened.
TEST_F(SpecialEntryAttack, SocketsFifosAndDevicesAtTheTop) {
  ASSERT_EQ(mkfifo(temp_host("pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(temp_host("PIPE.TXT").c_str(), 0644), 0);
  make_socket(temp_host("sock"));
  const bool device = make_device(temp_host("nulldev"));
  if (!device) std::cout << "[ NOTE ] mknod refused here (not root): no device node tried\n";
  make(temp("FILE.TXT"));
  OpenWatch watch(temp_host());
  ASSERT_TRUE(watch.valid());
  run();
  EXPECT_EQ(read_file("CLWARDEN.IDX"), "FILE.TXT\r\n");
  // Also named in the index by hand: a system entry never matches a delete.
  write_file("CLWARDEN.IDX", "PIPE\r\nPIPE.TXT\r\nSOCK\r\nNULLDEV\r\nPIPE\\\r\nSOCK\\\r\nP*.*\r\n");
  run();
  run();
  for (const char* name : {"pipe", "PIPE.TXT", "sock"})
    EXPECT_TRUE(present(temp_host(name))) << name;
  if (device) {
    EXPECT_TRUE(present(temp_host("nulldev")));
  }
  const std::set<std::string> opened = watch.opened();
  for (const char* name : {"pipe", "PIPE.TXT", "sock", "nulldev"})
    EXPECT_EQ(opened.count(name), 0u) << name << " was opened";
  EXPECT_FALSE(exists(temp("FILE.TXT")));
  expect_outside_untouched();
}

// Inside a recorded tree DELTREE unlinks them with the tree, without opening them.
TEST_F(SpecialEntryAttack, SocketsFifosAndDevicesInsideARemovedTree) {
  make_dir(temp("TREE/sub"));
  ASSERT_EQ(mkfifo(temp_host("TREE/pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(temp_host("TREE/sub/pipe2").c_str(), 0644), 0);
  make_socket(temp_host("TREE/sock"));
  if (!make_device(temp_host("TREE/sub/nulldev")))
    std::cout << "[ NOTE ] mknod refused here (not root): no device node tried\n";
  run();
  OpenWatch top(temp_host("TREE"));
  OpenWatch below(temp_host("TREE/sub"));
  run();
  EXPECT_FALSE(exists(temp("TREE")));
  for (const std::set<std::string>& opened : {top.opened(), below.opened()})
    for (const char* name : {"pipe", "pipe2", "sock", "nulldev"})
      EXPECT_EQ(opened.count(name), 0u) << name << " was opened";
  expect_outside_untouched();
}

// The same for a device node alone, so that a run without root shows it as skipped.
TEST_F(SpecialEntryAttack, DeviceNodeAtTheTopAndInATree) {
  make_dir(temp("TREE"));
  if (!make_device(temp_host("nulldev")) || !make_device(temp_host("TREE/nulldev")))
    GTEST_SKIP() << "mknod refused here (needs root)";
  OpenWatch top(temp_host());
  OpenWatch inside(temp_host("TREE"));
  run();
  EXPECT_EQ(read_file("CLWARDEN.IDX"), "TREE\\\r\n");
  write_file("CLWARDEN.IDX", "TREE\\\r\nNULLDEV\r\nNULLDEV\\\r\n");
  run();
  EXPECT_TRUE(present(temp_host("nulldev")));
  EXPECT_FALSE(exists(temp("TREE")));
  EXPECT_EQ(top.opened().count("nulldev"), 0u);
  EXPECT_EQ(inside.opened().count("nulldev"), 0u);
  expect_outside_untouched();
}

// A bind mount of the outside folder (same file system, same device number) as an entry of
// the temp directory, and as an entry of a tree that DELTREE removes: never entered.
TEST_F(SpecialEntryAttack, BindMountOfAFolderOutside) {
  make_dir(temp("TREE/other"));
  make(temp("TREE/other/f.txt"));
  BindMount top(outside_dir(), temp_host("MOUNTED"));
  if (!top.mounted()) GTEST_SKIP() << "cannot bind-mount here (needs root or CAP_SYS_ADMIN)";
  BindMount inner(outside_dir(), temp_host("TREE/MNT"));
  ASSERT_TRUE(inner.mounted());
  make(temp("FILE.TXT"));
  run();
  // A bind mount is a mount point like any other: never listed, so never recorded.
  EXPECT_EQ(read_file("CLWARDEN.IDX"), "FILE.TXT\r\nTREE\\\r\n");
  make(temp("LATER.TXT"));
  run();
  run();
  // An index edited by hand to name entries inside the mount: the mount is never entered.
  write_file("CLWARDEN.IDX", "MOUNTED\\KEEP.TXT\r\nMOUNTED\\*.*\r\nMOUNTED\\\r\n");
  run();
  expect_outside_untouched();
  EXPECT_FALSE(exists(temp("FILE.TXT")));
  EXPECT_FALSE(exists(temp("TREE/other")));
  EXPECT_TRUE(exists(temp("MOUNTED/keep.txt")));
  EXPECT_TRUE(exists(temp("TREE/MNT/keep.txt")));
}

// A file system of its own mounted in the temp directory and in a removed tree.
TEST_F(SpecialEntryAttack, TmpfsMountedInside) {
  make_dir(temp("TREE/other"));
  test::TmpfsMount top(temp_host("MOUNTED"));
  if (!top.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN)";
  test::TmpfsMount inner(temp_host("TREE/MNT"));
  ASSERT_TRUE(inner.mounted());
  make(temp("MOUNTED/top.txt"), "top");
  make(temp("TREE/MNT/inner.txt"), "inner");
  run();
  EXPECT_EQ(read_file("CLWARDEN.IDX"), "TREE\\\r\n");  // the mount point is not listed
  run();
  run();
  EXPECT_EQ(read_file(temp("MOUNTED/top.txt")), "top");
  EXPECT_EQ(read_file(temp("TREE/MNT/inner.txt")), "inner");
  EXPECT_FALSE(exists(temp("TREE/other")));
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
