// The system's own folders that no run cleans, by path: the hierarchy's folders, each folder
// directly in /usr and /var, and users' home folders; and the folders below them, which are
// fine.
#include "safety/system_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/unique_fd.h"
#include "test_support.h"

namespace cw {
namespace {

TEST(SystemFolders, TheHierarchyAndHomesAreRefusedAndWhatLiesBelowIsNot) {
  const std::vector<UserHome> homes{
      {"alice", "/home/alice"}, {"postgres", "/var/lib/postgresql"}, {"svc", "/srv/svc"}};
  struct Case {
    const char* path;
    const char* why_holds;  // nullptr: fine to clean
  } cases[] = {
      {"/", "one of the system's own folders"},
      {"/etc", "it is /etc,"},
      {"/srv", "it is /srv,"},
      {"/srv/", "it is /srv,"},
      {"/opt", "it is /opt,"},
      {"/root", "it is /root,"},
      {"/home", "it is /home,"},
      {"/lib64", "it is /lib64,"},
      {"/usr/local", "it is /usr/local,"},
      {"/usr/lib", "it is /usr/lib,"},
      {"/var/lib", "it is /var/lib,"},
      {"/var/tmp", "it is /var/tmp,"},
      {"/var/cache", "it is /var/cache,"},
      {"/home/alice", "home folder of user alice"},
      {"/home/alice/", "home folder of user alice"},
      {"/var/lib/postgresql", "home folder of user postgres"},
      {"/srv/svc", "home folder of user svc"},
      {"/srv/scratch", nullptr},
      {"/var/cache/app/tmp", nullptr},
      {"/var/lib/app", nullptr},
      {"/home/alice/scratch", nullptr},
      {"/home/alicea", nullptr},
      {"/usr/local/scratch", nullptr},
      {"/tmp/x", nullptr},
      {"/srvx", nullptr},
      {"/usrlocal", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> why = system_folder_reason(c.path, homes);
    if (!c.why_holds) {
      EXPECT_EQ(why, std::nullopt) << c.path << ": " << why.value_or("");
      continue;
    }
    ASSERT_TRUE(why) << c.path;
    EXPECT_NE(why->find(c.why_holds), std::string::npos) << c.path << ": " << *why;
  }
}

class SystemFolderRefusal : public test::TempDrive {};

// A home named through a link: the kernel gives the folder's own path, which is not the one
// the user database (here HOME) spells, and the folder is still refused as the home.
TEST_F(SystemFolderRefusal, AHomeNamedThroughALinkIsRefused) {
  namespace fs = std::filesystem;
  fs::create_directories(root() / "var" / "home" / "alice");
  fs::create_directory_symlink("var/home", root() / "home");
  const fs::path spelled = root() / "home" / "alice";
  setenv("HOME", spelled.c_str(), 1);  // TempDrive restores it
  const UniqueFd folder(::open(spelled.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  const std::optional<EntryStatus> status = status_of(folder.get(), "");
  ASSERT_TRUE(status);
  const std::optional<std::string> why =
      system_folder_refusal(folder.get(), *status, spelled.string());
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("the home folder of this user (HOME)"), std::string::npos) << *why;
}

TEST(SystemFolders, HomesListedHoldNoRootAndNoRelativeFolder) {
  int error = 0;
  for (const UserHome& home : user_homes(error)) {
    EXPECT_FALSE(home.folder.empty());
    EXPECT_EQ(home.folder.front(), '/') << home.user;
    EXPECT_NE(home.folder, "/") << home.user;
    EXPECT_NE(home.folder.back(), '/') << home.user;
  }
  EXPECT_EQ(error, 0) << "the user database could not be read to its end";
}

}  // namespace
}  // namespace cw
