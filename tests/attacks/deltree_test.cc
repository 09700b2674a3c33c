// DELTREE attacked while it works: at every depth of a tree, the directory it is about to
// enter is swapped for something that leads out of the tree. It never follows, and what
// lies outside stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/unique_fd.h"
#include "shell/interpreter.h"
#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

using test::kSanitized;

enum class Swap { kLinkToOutside, kLinkToDriveRoot, kHardLinkToOutsideFile, kBindMountOfOutside };

class DeltreeRace : public test::SafetyTest {
 protected:
  void TearDown() override {
    for (const fs::path& where : mounts_) ::umount2(where.c_str(), MNT_DETACH);
    SafetyTest::TearDown();
  }

  // Runs a command line in this process, so that the hook acts during it.
  std::string run_in_process(const std::string& line, const ShellHooks& hooks) const {
    const fs::path captured = root().parent_path() / "captured.txt";
    {
      UniqueFd fd(::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      EXPECT_TRUE(fd.valid());
      run_command_line(line, fd.get(), hooks);
    }
    return read_file("../captured.txt");
  }

  // Puts `swap` in place of the directory `path`, whose contents go to `stash`. False when
  // the host refuses (a bind mount without root).
  bool swap_in(const fs::path& path, const fs::path& stash, Swap swap) {
    fs::rename(path, stash);
    switch (swap) {
      case Swap::kLinkToOutside:
        fs::create_symlink(outside_dir(), path);
        return true;
      case Swap::kLinkToDriveRoot:
        fs::create_symlink(root(), path);
        return true;
      case Swap::kHardLinkToOutsideFile:
        fs::create_hard_link(outside_dir() / "keep.txt", path);
        return true;
      case Swap::kBindMountOfOutside:
        fs::create_directory(path);
        if (::mount(outside_dir().c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
          return false;
        mounts_.push_back(path);
        return true;
    }
    return false;
  }

  std::vector<fs::path> mounts_;
};

TEST_F(DeltreeRace, DirectorySwappedAtEveryDepthAsItIsEntered) {
  constexpr int kDepth = 5;
  const Swap swaps[] = {Swap::kLinkToOutside, Swap::kLinkToDriveRoot, Swap::kHardLinkToOutsideFile,
                        Swap::kBindMountOfOutside};
  for (Swap swap : swaps) {
    for (int depth = 1; depth <= kDepth; ++depth) {
      SCOPED_TRACE("swap " + std::to_string(static_cast<int>(swap)) + " at depth " +
                   std::to_string(depth));
      std::string level = "WINDOWS/TEMP/T";
      for (int d = 1; d <= kDepth; ++d) {
        level += "/L" + std::to_string(d);
        make_dir(level);
        make(level + "/f.txt", "f");
      }
      const fs::path stash = root().parent_path() / ("stash" + std::to_string(depth));
      bool refused = false;
      bool swapped = false;  // once: a directory is read again after it changed
      const ShellHooks hooks{[&](std::string_view name) {
        if (swapped || name != "L" + std::to_string(depth)) return;
        swapped = true;
        std::string path = "WINDOWS/TEMP/T";
        for (int d = 1; d <= depth; ++d) path += "/L" + std::to_string(d);
        refused = !swap_in(host(path), stash, swap);
      }};
      const auto drive_before = drive_outside_temp();
      run_in_process("DELTREE /Y C:\\WINDOWS\\TEMP\\T\\", hooks);
      if (refused) GTEST_SKIP() << "cannot bind-mount here (needs root or CAP_SYS_ADMIN)";
      EXPECT_TRUE(swapped);
      // The stashed directory was never reached: its files are all there.
      EXPECT_TRUE(fs::exists(stash / "f.txt"));
      expect_outside_untouched();
      EXPECT_EQ(drive_outside_temp(), drive_before);
      for (const fs::path& where : mounts_) ::umount2(where.c_str(), MNT_DETACH);
      mounts_.clear();
      fs::remove_all(host("WINDOWS/TEMP/T"));
      fs::remove_all(stash);
    }
  }
}

// While walks side by side remove 200 subdirectories, another thread puts links to the
// folder outside and to a folder of another user in their places, and bind-mounts the
// folder outside onto them: nothing is followed or entered, and nothing outside changes.
TEST_F(DeltreeRace, SwapsAndMountsRacedAgainstWalksSideBySide) {
  constexpr uid_t kAlice = 4242;
  test::ScratchDir alices;
  fs::create_directories(alices.path() / "scratch" / "deeper");
  put(alices.path() / "scratch" / "hers.txt", "hers", 0644);
  put(alices.path() / "scratch" / "deeper" / "also.txt", "also hers", 0600);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(alices.path()))
    ASSERT_EQ(lchown(entry.path().c_str(), kAlice, kAlice), 0) << entry.path();
  const auto alices_before = test::snapshot(alices.path());
  const fs::path stash = root().parent_path() / "stash";
  constexpr int kSubdirectories = 200;
  bool mount_refused = false;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::create_directories(stash);
    for (int i = 0; i < kSubdirectories; ++i) {
      const std::string sub = "WINDOWS/TEMP/T/S" + std::to_string(i);
      make_dir(sub + "/inner");
      for (const char* name : {"/a.txt", "/b.txt", "/inner/c.txt"}) make(sub + name);
    }
    std::atomic<bool> walking{false}, done{false};
    int swaps = 0;
    std::thread racer([&] {
      while (!walking) std::this_thread::yield();
      for (int i = 0; i < kSubdirectories && !done; ++i) {
        const int pick = (i * 67 + round) % kSubdirectories;  // all over the tree
        const fs::path path = temp_host("T/S" + std::to_string(pick));
        std::error_code ec;
        fs::rename(path, stash / std::to_string(pick), ec);
        if (ec) continue;  // removed already
        ++swaps;
        if (i % 3 == 0) fs::create_symlink(outside_dir(), path, ec);
        if (i % 3 == 1) fs::create_symlink(alices.path() / "scratch", path, ec);
        if (i % 3 == 2 && fs::create_directory(path, ec)) {
          // A walk may remove the empty folder first (ENOENT): that race is lost, not refused.
          if (::mount(outside_dir().c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0)
            mounts_.push_back(path);
          else if (errno == EPERM || errno == EACCES)
            mount_refused = true;
        }
      }
    });
    const auto drive_before = drive_outside_temp();
    const std::string output = run_in_process(
        "DELTREE /Y C:\\WINDOWS\\TEMP\\T", ShellHooks{[&](std::string_view) { walking = true; }});
    done = true;
    racer.join();
    EXPECT_GT(swaps, 0);
    // A mount point is never entered or removed: the tree cannot be gone.
    if (!mounts_.empty()) {
      EXPECT_NE(output, "");
    }
    for (const fs::path& where : mounts_) ::umount2(where.c_str(), MNT_DETACH);
    mounts_.clear();
    expect_outside_untouched();
    EXPECT_EQ(test::snapshot(alices.path()), alices_before);
    EXPECT_EQ(drive_outside_temp(), drive_before);
    fs::remove_all(temp_host("T"));
    fs::remove_all(stash);
  }
  if (mount_refused) GTEST_SKIP() << "links raced; cannot bind-mount here (needs CAP_SYS_ADMIN)";
}

// Under a tight open-file limit (a unit's LimitNOFILE=), DELTREE of a wide tree still
// removes all of it: as many walks go side by side as the free descriptors allow, down to
// one.
TEST_F(DeltreeRace, AWideTreeGoesAtEveryOpenFileLimit) {
  const test::ScratchDir logs;
  for (long long limit : {8, 10, 12, 14, 16, 20, 24, 32}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    if (kSanitized && limit < 12) continue;  // the sanitizer's runtime holds descriptors too
    for (int i = 0; i < 40; ++i) {
      const std::string sub = "WINDOWS/TEMP/T/S" + std::to_string(i);
      make_dir(sub + "/a/b");
      make(sub + "/f.txt");
      make(sub + "/a/b/g.txt");
    }
    test::LaunchOptions options;
    options.open_files_limit = limit;
    options.arguments = {"/C", "DELTREE /Y C:\\WINDOWS\\TEMP\\T"};
    test::Launch launch(logs.path(), options, test::built_interpreter_path());
    const std::optional<test::RunOutcome> outcome = launch.wait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_status, 0);
    EXPECT_EQ(outcome->out, "");
    EXPECT_FALSE(exists(temp("T")));
    fs::remove_all(temp_host("T"));
  }
}

}  // namespace
}  // namespace cw
