// Walks side by side that keep thousands of newcomers at once: every walk tells the
// watcher of each newcomer it keeps while the others do the same, and the watcher, which
// takes no lock of its own, hears of each one exactly once.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dos/file_events.h"
#include "file_services/tree_removal.h"
#include "host/entry_status.h"
#include "host/unique_fd.h"
#include "safety/newcomer_rule.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

// What the walks told, as plain containers: safe only while the removal hands it one call
// at a time.
class KeptNewcomers : public FileEvents {
 public:
  void deleted(std::string_view host_path, std::uint64_t) override {
    deleted_paths.emplace_back(host_path);
  }
  void kept(std::string_view host_path, KeepReason, std::string_view why) override {
    ++kept_calls;
    kept_paths.emplace(host_path);
    ++kept_reasons[std::string(why)];
    threads.insert(std::this_thread::get_id());
  }
  void freed(std::uint64_t bytes) override { freed_bytes += bytes; }

  std::vector<std::string> deleted_paths;
  std::size_t kept_calls = 0;
  std::set<std::string> kept_paths;
  std::map<std::string, std::size_t> kept_reasons;
  std::set<std::thread::id> threads;
  std::uint64_t freed_bytes = 0;
};

constexpr int kSubtrees = 16;
constexpr int kOldFiles = 40;    // per subtree: 1 to 40 bytes, half of them one level down
constexpr int kNewcomers = 500;  // per subtree, half of them one level down

// The bytes of the blocks that a file takes, as the host counts them.
std::uint64_t blocks_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

std::string subtree(int i) { return "T/d" + std::to_string(i); }
// The folder of a subtree that its `n`th file goes to: the subtree itself or the folder in it.
std::string folder_for(int i, int n) { return subtree(i) + (n % 2 ? "/inner" : ""); }

TEST(TreeRemovalNewcomers, WalksSideBySideKeepThousandsOfNewcomersAtOnceAndTellEachOnce) {
  test::ScratchDir dir;
  std::uint64_t old_blocks = 0;  // what removing the old files gives back
  for (int i = 0; i < kSubtrees; ++i) {
    fs::create_directories(dir.path() / subtree(i) / "inner");
    for (int n = 1; n <= kOldFiles; ++n) {
      const fs::path old = dir.path() / folder_for(i, n) / ("old" + std::to_string(n));
      std::ofstream(old) << std::string(static_cast<std::size_t>(n), 'o');
      old_blocks += blocks_of(old);
    }
  }
  test::wait_for_next_clock_tick();
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  const std::optional<EntryStatus> status = status_of(fd.get(), "");
  ASSERT_TRUE(status);
  // The listing knows every folder of the tree; what comes after it is a file born since.
  TreeRemovalRules rules;
  rules.newcomers = test::rule_of_listing_now(fd.get());
  std::set<std::string> newcomers;
  std::vector<std::string> left = {"T"};
  for (int i = 0; i < kSubtrees; ++i) {
    left.insert(left.end(), {subtree(i), subtree(i) + "/inner"});
    for (int n = 0; n < kNewcomers; ++n) {
      const std::string name = folder_for(i, n) + "/new" + std::to_string(n);
      std::ofstream(dir.path() / name) << "new";
      newcomers.insert(dir.path().string() + "/" + name);
      left.push_back(name);
    }
  }

  KeptNewcomers events;
  rules.events = &events;
  rules.parent_path = dir.path().string();
  rules.threads = 8;
  EXPECT_EQ(remove_directory_tree(fd.get(), status->device, "T", rules),
            RemovalOutcome::kIncomplete);

  // Each newcomer told once, for the one reason; every old file gone, its blocks counted; the
  // folders above the newcomers stay, and so the tree is not told as deleted.
  EXPECT_EQ(events.kept_calls, newcomers.size());
  EXPECT_EQ(events.kept_paths, newcomers);
  EXPECT_EQ(events.kept_reasons,
            (std::map<std::string, std::size_t>{{std::string(kNewcomerReason), newcomers.size()}}));
  EXPECT_GT(old_blocks, 0u);
  EXPECT_EQ(events.freed_bytes, old_blocks);
  EXPECT_TRUE(events.deleted_paths.empty());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(test::entries_below(dir.path()), left);
  EXPECT_GE(events.threads.size(), 2u) << "the newcomers were not kept by walks side by side";
}

}  // namespace
}  // namespace cw
