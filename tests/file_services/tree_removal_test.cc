// The tree walk itself, given a name as a directory.
#include "file_services/tree_removal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dos/file_events.h"
#include "host/entry_status.h"
#include "host/termination.h"
#include "host/unique_fd.h"
#include "safety/newcomer_rule.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

// Named as a directory ("NAME\"), an entry that is a file or a link when the walk looks at
// it is left alone: the removal is incomplete and the entry stays.
TEST(TreeRemoval, ANameGivenAsADirectoryNeverUnlinksAFileOrALink) {
  test::ScratchDir dir;
  std::ofstream(dir.path() / "FILE") << "kept";
  fs::create_symlink(dir.path() / "FILE", dir.path() / "LINK");
  fs::create_directories(dir.path() / "TREE" / "sub");
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::optional<EntryStatus> status = status_of(fd.get(), "");
  ASSERT_TRUE(status);
  TreeRemovalRules as_directory;
  as_directory.directory_only = true;
  for (const char* name : {"FILE", "LINK"}) {
    EXPECT_EQ(remove_directory_tree(fd.get(), status->device, name, as_directory),
              RemovalOutcome::kIncomplete)
        << name;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "FILE"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "LINK"));
  EXPECT_EQ(remove_directory_tree(fd.get(), status->device, "TREE", as_directory),
            RemovalOutcome::kRemoved);
  EXPECT_FALSE(fs::exists(dir.path() / "TREE"));
  // Named without the "\": the file itself goes, and the link as a link.
  const TreeRemovalRules as_given;
  EXPECT_EQ(remove_directory_tree(fd.get(), status->device, "LINK", as_given),
            RemovalOutcome::kRemoved);
  EXPECT_FALSE(fs::is_symlink(dir.path() / "LINK"));
  EXPECT_TRUE(fs::exists(dir.path() / "FILE"));
}

// A directory is read once when that reading empties it; one that still holds entries
// after its reading unlinked some (here: entries that came while its subdirectories were
// walked, which no newcomer rule keeps) is entered and read again, and goes, at every
// depth. One walk, so that the order is fixed.
TEST(TreeRemoval, ADirectoryLeftNotEmptyByItsReadingIsReadAgain) {
  test::ScratchDir dir;
  fs::create_directories(dir.path() / "TREE" / "MID" / "LEAF");
  for (const char* file : {"TREE/A", "TREE/MID/B", "TREE/MID/LEAF/C"})
    std::ofstream(dir.path() / file) << "x";
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::optional<EntryStatus> status = status_of(fd.get(), "");
  ASSERT_TRUE(status);
  std::vector<std::string> entered;
  TreeRemovalRules rules;
  rules.threads = 1;
  rules.before_entering = [&](std::string_view name) {
    entered.emplace_back(name);
    // While the walk goes down, late entries come into the folders above.
    if (name == "LEAF") {
      std::ofstream(dir.path() / "TREE" / "LATE") << "x";
      std::ofstream(dir.path() / "TREE" / "MID" / "LATE") << "x";
    }
  };
  EXPECT_EQ(remove_directory_tree(fd.get(), status->device, "TREE", rules),
            RemovalOutcome::kRemoved);
  EXPECT_FALSE(fs::exists(dir.path() / "TREE"));
  // TREE, MID and LEAF once each on the way down; MID and TREE again for their late entries.
  EXPECT_EQ(entered, (std::vector<std::string>{"TREE", "MID", "LEAF", "MID", "TREE"}));
}

// A termination request stops the walk between two entries: the tree stays in part.
TEST(TreeRemoval, ATerminationRequestStopsTheWalk) {
  test::ScratchDir dir;
  fs::create_directories(dir.path() / "TREE" / "a");
  for (int i = 0; i < 20; ++i) std::ofstream(dir.path() / "TREE" / "a" / std::to_string(i));
  const pid_t child = fork();
  if (child == 0) {
    install_termination_handlers();
    ::raise(SIGTERM);
    UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::optional<EntryStatus> status = status_of(fd.get(), "");
    const RemovalOutcome outcome =
        remove_directory_tree(fd.get(), status->device, "TREE", TreeRemovalRules{});
    _exit(outcome == RemovalOutcome::kInterrupted ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(dir.path() / "TREE" / "a" / "0"));
}

// What a removal told its watcher, with host paths relative to the folder that held the tree.
class RecordedEvents : public FileEvents {
 public:
  explicit RecordedEvents(std::string folder) : folder_(std::move(folder)) {}
  void deleted(std::string_view host_path, std::uint64_t bytes) override {
    lines.push_back("deleted " + relative(host_path) + " " + std::to_string(bytes));
  }
  void kept(std::string_view host_path, KeepReason, std::string_view why) override {
    lines.push_back("kept " + relative(host_path) + ": " + std::string(why));
  }
  void freed(std::uint64_t bytes) override { lines.push_back("freed " + std::to_string(bytes)); }
  // The calls in a fixed order: walks side by side make them in any order.
  std::vector<std::string> sorted() const {
    std::vector<std::string> copy = lines;
    std::sort(copy.begin(), copy.end());
    return copy;
  }
  std::vector<std::string> lines;

 private:
  std::string relative(std::string_view path) const {
    return std::string(path.substr(std::min(path.size(), folder_.size())));
  }
  std::string folder_;
};

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path) << bytes; }

// A tree of every kind: files, hidden and read-only files, links to a folder and a file
// outside, a dangling link, a FIFO, nested directories, spread over many subdirectories
// of the top and the top itself.
void make_old_tree(const fs::path& tree, const fs::path& outside) {
  for (int i = 0; i < 30; ++i) {
    const fs::path sub = tree / ("d" + std::to_string(i));
    fs::create_directories(sub / "nested" / "deeper" / ".hidden_dir");
    put(sub / "file.txt", std::string(static_cast<std::size_t>(i), 'x'));
    put(sub / ".hidden", "h");
    put(sub / "ro.txt", "read only");
    fs::permissions(sub / "ro.txt", fs::perms::owner_read);
    put(sub / "nested" / "deeper" / ".hidden_dir" / "x", "x");
    fs::create_symlink(outside, sub / "to_outside");
    fs::create_symlink(outside / "keep.txt", sub / "nested" / "to_file");
    fs::create_symlink("no-such-target", sub / "nested" / "deeper" / "dangling");
    ASSERT_EQ(mkfifo((sub / "nested" / "pipe").c_str(), 0600), 0);
  }
  put(tree / "top.txt", "top");
  fs::create_symlink(outside, tree / "top_link");
}

// Newcomers: a file deep inside one subdirectory, and a directory in another one, with an
// entry of its own and an old file moved into it (kept with the directory, never reached).
void make_newcomers(const fs::path& tree) {
  put(tree / "d17" / "nested" / "deeper" / "NEW.TXT", "new");
  fs::create_directories(tree / "d23" / "NEWDIR" / "inner");
  put(tree / "d23" / "NEWDIR" / "inner" / "n.txt", "n");
  fs::rename(tree / "d23" / "file.txt", tree / "d23" / "NEWDIR" / "old.txt");
}

// Walks side by side remove exactly what one walk removes, and tell the same: the newcomers
// and the folders above them stay, everything else goes, nothing outside changes.
TEST(TreeRemoval, WalksSideBySideRemoveWhatOneWalkRemoves) {
  test::ScratchDir outside;
  put(outside.path() / "keep.txt", "keep");
  const std::vector<std::string> outside_before = test::entries_below(outside.path());
  test::ScratchDir one, many;
  for (const test::ScratchDir* dir : {&one, &many})
    make_old_tree(dir->path() / "T", outside.path());
  test::wait_for_next_clock_tick();
  UniqueFd one_fd(::open(one.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd many_fd(::open(many.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::optional<EntryStatus> status = status_of(one_fd.get(), "");
  ASSERT_TRUE(status);
  // Each folder's own listing: the directories it knows are its own.
  const NewcomerRule one_rule = test::rule_of_listing_now(one_fd.get());
  const NewcomerRule many_rule = test::rule_of_listing_now(many_fd.get());
  for (const test::ScratchDir* dir : {&one, &many}) make_newcomers(dir->path() / "T");

  auto remove = [&](const test::ScratchDir& dir, int fd, unsigned threads, RecordedEvents& events) {
    TreeRemovalRules rules;
    rules.newcomers = &dir == &one ? one_rule : many_rule;
    rules.events = &events;
    rules.parent_path = dir.path().string();
    rules.threads = threads;
    return remove_directory_tree(fd, status->device, "T", rules);
  };
  RecordedEvents one_events(one.path().string()), many_events(many.path().string());
  EXPECT_EQ(remove(one, one_fd.get(), 1, one_events), RemovalOutcome::kIncomplete);
  EXPECT_EQ(remove(many, many_fd.get(), 4, many_events), RemovalOutcome::kIncomplete);

  const std::vector<std::string> kept = {"T",
                                         "T/d17",
                                         "T/d17/nested",
                                         "T/d17/nested/deeper",
                                         "T/d17/nested/deeper/NEW.TXT",
                                         "T/d23",
                                         "T/d23/NEWDIR",
                                         "T/d23/NEWDIR/inner",
                                         "T/d23/NEWDIR/inner/n.txt",
                                         "T/d23/NEWDIR/old.txt"};
  EXPECT_EQ(test::entries_below(one.path()), kept);
  EXPECT_EQ(test::entries_below(many.path()), kept);
  EXPECT_EQ(many_events.sorted(), one_events.sorted());
  EXPECT_EQ(test::entries_below(outside.path()), outside_before);
}

}  // namespace
}  // namespace cw
