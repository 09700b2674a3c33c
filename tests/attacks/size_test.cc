// Very deep and very wide trees through the built program: removed without a crash, and
// nothing else goes. The largest sizes run only with CLEARWARDEN_LARGE_TESTS=1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "dos/dos_name.h"
#include "host/unique_fd.h"
#include "names/directory_index.h"
#include "upkeep_safety_fixture.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

using test::large_tests;

class SizeAttack : public test::SafetyTest {
 protected:
  // A chain of `depth` directories below `top`, a file and a link at every level. Built
  // relative to descriptors: the whole path is far longer than PATH_MAX.
  void make_deep_chain(const fs::path& top, int depth) {
    fs::create_directories(top);
    UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    for (int level = 0; level < depth; ++level) {
      ASSERT_EQ(mkdirat(fd.get(), "d", 0755), 0) << level;
      UniqueFd file(openat(fd.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0444));
      ASSERT_TRUE(file.valid());
      if (level % 100 == 0) {
        ASSERT_EQ(symlinkat(outside_dir().c_str(), fd.get(), "l"), 0);
      }
      fd = UniqueFd(openat(fd.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(fd.valid()) << level;
    }
  }
  // `count` empty files named with their number, long enough to need aliases. Returns how
  // many of them share their alias with another (a hash collision): those are never
  // listed or deleted.
  static std::size_t make_wide(const fs::path& dir, int count) {
    std::vector<std::string> names;
    fs::create_directories(dir);
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    for (int i = 0; i < count; ++i) {
      names.push_back("wide entry " + std::to_string(i) + ".tmp");
      UniqueFd file(openat(fd.get(), names.back().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      EXPECT_TRUE(file.valid()) << i;
    }
    const std::vector<DosNaming> naming = dos_names_of(names);
    return static_cast<std::size_t>(std::count_if(
        naming.begin(), naming.end(), [](const DosNaming& name) { return name.ambiguous; }));
  }
  static std::size_t entries_of(const fs::path& dir) {
    std::size_t count = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++count;
    return count;
  }
  // Runs the program and reports how long it took.
  void timed_run(const char* what) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::cout << "[ TIME ] " << what << ": " << ms << " ms\n";
  }

  void deep(int depth) {
    make_deep_chain(temp_host("DEEP"), depth);
    make(temp("SHALLOW.TXT"));
    timed_run("run 1 (records)");
    make(temp("LATER.TXT"));
    timed_run("run 2 (removes the deep tree)");
    EXPECT_FALSE(exists(temp("DEEP")));
    EXPECT_FALSE(exists(temp("SHALLOW.TXT")));
    EXPECT_TRUE(exists(temp("LATER.TXT")));
    expect_outside_untouched();
  }

  // The entries at the top of the temp directory (listed and deleted one by one by the
  // program) and as many again in a subdirectory that DELTREE removes.
  void wide(int count) {
    const std::size_t colliding = make_wide(temp_host(), count);
    make_wide(temp_host("WIDE"), count);
    std::cout << "[ NOTE ] " << colliding << " of " << count << " names share an alias\n";
    timed_run("run 1 (lists)");
    EXPECT_EQ(entries_of(temp_host()), static_cast<std::size_t>(count) + 1);
    make(temp("LATER.TXT"));
    timed_run("run 2 (deletes)");
    EXPECT_EQ(entries_of(temp_host()), 1u + colliding);
    EXPECT_FALSE(exists(temp("WIDE")));
    EXPECT_TRUE(exists(temp("LATER.TXT")));
    expect_outside_untouched();
  }
};

TEST_F(SizeAttack, TreeTenThousandLevelsDeep) { deep(10000); }

TEST_F(SizeAttack, TwentyThousandEntries) { wide(20000); }

TEST_F(SizeAttack, OneMillionEntries) {
  if (!large_tests()) GTEST_SKIP() << "set CLEARWARDEN_LARGE_TESTS=1 to run (about 1 GB of inodes)";
  wide(1000000);
}

TEST_F(SizeAttack, TreeHundredThousandLevelsDeep) {
  if (!large_tests()) GTEST_SKIP() << "set CLEARWARDEN_LARGE_TESTS=1 to run";
  deep(100000);
}

}  // namespace
}  // namespace cw
