// Attacks on the settings file: CLWARDEN.DIR names T:\ and has had the run record it; then it
// becomes something that cannot be read as a regular file. No run falls back to the default
// folder C:\WINDOWS\TEMP, which the settings never named, and none cleans T:\ by a line it
// cannot read: both keep every entry, and the log and the check name CLWARDEN.DIR.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "upkeep_safety_fixture.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kRunner = 65533;
const std::string kCheck = CLEARWARDEN_CHECK_PROGRAM;

class SettingsAttack : public test::SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    scratch_ = map_drive('T');
    write_file("CLWARDEN.DIR", "T:\\\r\n");
    for (const fs::path& folder : {scratch_, temp_host()}) {
      std::ofstream(folder / "OLD.TXT") << "old";
      fs::create_directories(folder / "TREE");
      std::ofstream(folder / "TREE" / "INNER.TXT") << "inner";
    }
  }

  // A run as the user the case names: root, or (as root) user 65533 through setpriv.
  test::ProgramResult as_runner(const std::string& program, std::vector<std::string> args,
                                bool other_user) const {
    if (!other_user) return test::run_program(program, args);
    std::vector<std::string> with = {"--reuid=" + std::to_string(kRunner),
                                     "--regid=" + std::to_string(kRunner), "--clear-groups",
                                     program};
    with.insert(with.end(), args.begin(), args.end());
    return test::run_program("/usr/bin/setpriv", with);
  }
  // Gives drive C: and T:\ with everything in them to `uid`, links included.
  void own_by(uid_t uid) const {
    for (const fs::path& top : {root(), scratch_}) {
      ASSERT_EQ(lchown(top.c_str(), uid, uid), 0) << top;
      for (const auto& entry : fs::recursive_directory_iterator(top))
        ASSERT_EQ(lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    }
  }

  fs::path scratch_;
};

TEST_F(SettingsAttack, ASettingsFileThatIsNoReadableFileCleansNothing) {
  const bool root_runs = geteuid() == 0;
  // The drive is made anew for every case.
  auto settings = [this] { return host("CLWARDEN.DIR"); };
  struct Case {
    const char* what;
    std::function<std::string()> plant;  // why the case cannot be set up, or ""
    const char* said;                    // what the log says the file is
    bool other_user = false;             // run as user 65533
  } cases[] = {
      {"a folder", [&] { return fs::create_directory(settings()) ? "" : "mkdir failed"; },
       "it is a folder"},
      {"a FIFO", [&] { return mkfifo(settings().c_str(), 0644) == 0 ? "" : std::strerror(errno); },
       "it is a FIFO"},
      {"a device",
       [&]() -> std::string {
         if (mknod(settings().c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0) return "";
         return std::string("mknod: ") + std::strerror(errno);
       },
       "it is a device"},
      {"a link to /dev/zero",
       [&] {
         fs::create_symlink("/dev/zero", settings());
         return "";
       },
       "it is a symbolic link (to /dev/zero)"},
      {"a link to a folder",
       [&] {
         fs::create_symlink(scratch_, settings());
         return "";
       },
       "it is a symbolic link"},
      {"a file the runner may not read",
       [&]() -> std::string {
         std::ofstream(settings(), std::ios::binary) << "T:\\\r\n";
         // As root: root's file of mode 0600, and the run is another user's. Otherwise
         // the runner's own file with no read permission.
         if (root_runs && lchown(settings().c_str(), 0, 0) != 0) return std::strerror(errno);
         return chmod(settings().c_str(), root_runs ? 0600 : 0) == 0 ? "" : std::strerror(errno);
       },
       "Permission denied", root_runs},
  };
  int ran = 0;
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.other_user) own_by(kRunner);
    // The run records T:\ as the settings name it.
    ASSERT_EQ(as_runner(test::program_path(), {}, c.other_user).exit_status, 0);
    ASSERT_EQ(read_file("CLWARDEN.IDX"), "OLD.TXT\r\nTREE\\\r\n");
    fs::remove(settings());
    const std::string why = c.plant();
    if (!why.empty()) {
      skipped += std::string(c.what) + ": " + why + "; ";
      continue;
    }
    ++ran;
    const auto named_before = test::snapshot(scratch_);
    const auto default_before = test::snapshot(temp_host());
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE("run " + std::to_string(round));
      const test::ProgramResult run = as_runner(test::program_path(), {}, c.other_user);
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_NE(run.output.find("the settings file C:\\CLWARDEN.DIR (" + settings().string() +
                                ") is there but cannot be read as a regular file"),
                std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("cleaning stopped: the settings file cannot be read"),
                std::string::npos)
          << run.output;
      EXPECT_EQ(test::snapshot(scratch_), named_before);
      EXPECT_EQ(test::snapshot(temp_host()), default_before);
    }
    const test::ProgramResult checked = as_runner(kCheck, {"--quiet"}, c.other_user);
    EXPECT_NE(checked.exit_status, 0) << checked.output;
    EXPECT_NE(checked.output.find("CLWARDEN.DIR"), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find(c.said), std::string::npos) << checked.output;
    expect_outside_untouched();
  }
  if (ran == 0) GTEST_SKIP() << skipped;
  if (!skipped.empty()) std::cout << "[ SKIPPED  ] part: " << skipped << "\n";
}

}  // namespace
}  // namespace cw
