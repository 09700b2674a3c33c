// DELTREE attacked while it works: at every depth of a tree, the directory it is about to
// enter is swapped for something that leads out of the tree. It never follows, and what
// lies outside stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/unique_fd.h"
#include "shell/interpreter.h"
#include "upkeep_safety_fixture.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace cw
