// The system's own folders that no run cleans, by path: the hierarchy's folders, each folder
// directly in /usr and /var, and users' home folders; and the folders below them, which are
// fine.
#include "safety/system_folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
