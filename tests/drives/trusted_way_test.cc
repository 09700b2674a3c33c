// The walk from "/" through links, as root with entries of another user: a link of another
// user leads nowhere that user does not own, whether its target is absolute or relative,
// and the refusal names the link; and the rule by which a run trusts a program it starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "drives/host_folder_walk.h"
#include "drives/trusted_way.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65533;
constexpr uid_t kThird = 4242;

class OwnedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: entries must belong to another user";
    scratch_ = std::make_unique<test::ScratchDir>();
  }
  fs::path at(const std::string& relative) const { return scratch_->path() / relative; }
  void folder(const std::string& relative, uid_t owner = 0, mode_t mode = 0755) const {
    fs::create_directories(at(relative));
    ASSERT_EQ(lchown(at(relative).c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(at(relative).c_str(), mode), 0);
  }
  void file(const std::string& relative, uid_t owner = 0, mode_t mode = 0755) const {
    std::ofstream(at(relative)) << "#!/bin/sh\n";
    ASSERT_EQ(lchown(at(relative).c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(at(relative).c_str(), mode), 0);
  }
  void link(const std::string& relative, const std::string& target, uid_t owner = 0) const {
    fs::create_symlink(target, at(relative));
    ASSERT_EQ(lchown(at(relative).c_str(), owner, static_cast<gid_t>(-1)), 0);
  }

  std::unique_ptr<test::ScratchDir> scratch_;
};

using LinkWalk = OwnedTree;

// A root-owned folder S holds root's folder R and links to it; B is another user's folder.
TEST_F(LinkWalk, AnotherUsersLinkLeadsNowhereItsOwnerDoesNotOwn) {
  folder("S");
  folder("S/R");
  folder("B", kOther);
  folder("B/OWN", kOther);
  link("S/REL", "R", kOther);
  link("S/UP", "../S/R", kOther);
  link("S/ABS", at("S/R").string(), kOther);
  link("S/CHAIN", "REL");  // root's link to the other user's relative one
  link("S/ROOTS", "R");
  link("B/OWNLINK", "OWN", kOther);
  struct Case {
    const char* path;
    bool opened;
    const char* refused_at;  // the entry the refusal names as the one stepped out of
  } cases[] = {
      {"S/REL", false, "S/REL (a link of user 65533)"},
      {"S/UP", false, "S/UP (a link of user 65533)"},
      {"S/ABS", false, "S/ABS (a link of user 65533)"},
      {"S/CHAIN", false, "S/REL (a link of user 65533)"},
      {"S/ROOTS", true, ""},
      {"B/OWNLINK", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HostFolderWalk walk = open_host_folder(at(c.path).string());
    if (c.opened) {
      EXPECT_EQ(walk.outcome, HostFolderWalk::Outcome::kOpened) << walk.why;
      continue;
    }
    EXPECT_EQ(walk.outcome, HostFolderWalk::Outcome::kUnsafe);
    EXPECT_NE(walk.why.find(scratch_->path().string() + "/" + c.refused_at), std::string::npos)
        << walk.why;
  }
}

using TrustedWay = OwnedTree;

// Whether group 0 is root's alone here: it lists no member, and only root has it as its
// primary group (a user private group, as distributions give each user).
bool group_zero_is_roots_alone() {
  const group* found = getgrgid(0);
  if (!found || (found->gr_mem && found->gr_mem[0])) return false;
  bool alone = true;
  setpwent();
  while (const passwd* user = getpwent())
    if (user->pw_gid == 0 && user->pw_uid != 0) alone = false;
  endpwent();
  return alone;
}

TEST_F(TrustedWay, OnlyRootAndTheRunnerMayHavePutAProgramThere) {
  folder("way");
  file("way/ROOTS");
  file("way/OTHERS", kOther);
  file("way/OPEN", 0, 0777);
  folder("open", 0, 0777);
  file("open/ROOTS");
  folder("sticky", 0, 01777);
  file("sticky/ROOTS");
  file("sticky/OTHERS", kOther);
  folder("foreign", kOther);
  file("foreign/ROOTS");
  // A group that may write, and that is nobody's own (no group has this number).
  folder("group", 0, 0775);
  ASSERT_EQ(lchown(at("group").c_str(), static_cast<uid_t>(-1), 65533), 0);
  file("group/ROOTS");
  // A group that may write, and that is root's alone.
  folder("private", 0, 0775);
  ASSERT_EQ(lchown(at("private").c_str(), static_cast<uid_t>(-1), 0), 0);
  file("private/ROOTS");
  link("way/LINK", "ROOTS");
  link("way/OTHERSLINK", "ROOTS", kOther);
  link("way/INTOFOREIGN", at("foreign/ROOTS").string());
  file("way/THIRDS", kThird);
  struct Case {
    const char* path;
    uid_t runner;
    const char* why;  // nullptr: trusted
  } cases[] = {
      {"way/ROOTS", 0, nullptr},
      {"way/OTHERS", 0, "way/OTHERS is a file of user 65533"},
      {"way/OPEN", 0, "way/OPEN (a file of user 0, mode 0777) may be written by other users"},
      {"open/ROOTS", 0, "open (a folder of user 0, mode 0777) may be written by other users"},
      {"sticky/ROOTS", 0, nullptr},
      {"sticky/OTHERS", 0, "sticky/OTHERS is a file of user 65533"},
      {"foreign/ROOTS", 0, "foreign is a folder of user 65533"},
      {"group/ROOTS", 0, "group (a folder of user 0, mode 0775) may be written by other users"},
      {"way/LINK", 0, nullptr},
      {"way/OTHERSLINK", 0, "way/OTHERSLINK is a link of user 65533"},
      {"way/INTOFOREIGN", 0, "foreign is a folder of user 65533"},
      {"way/OTHERS", kOther, nullptr},
      {"foreign/ROOTS", kOther, nullptr},
      {"way/THIRDS", kOther, "way/THIRDS is a file of user 4242"},
      {"way/MISSING", 0, "cannot be walked"},
  };
  if (group_zero_is_roots_alone())
    EXPECT_FALSE(untrusted_way(at("private/ROOTS").string(), 0).has_value());
  else
    std::cout << "[ SKIPPED  ] part: group 0 has members other than root here\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " for user " + std::to_string(c.runner));
    const std::optional<std::string> why = untrusted_way(at(c.path).string(), c.runner);
    if (!c.why) {
      EXPECT_FALSE(why.has_value()) << *why;
      continue;
    }
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find(c.why), std::string::npos) << *why;
  }
}

}  // namespace
}  // namespace cw
