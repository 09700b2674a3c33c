// The tree walk itself, given a name as a directory.
#include "file_services/tree_removal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/entry_status.h"
#include "host/termination.h"
#include "host/unique_fd.h"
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

}  // namespace
}  // namespace cw
