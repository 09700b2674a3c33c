// Host errors in the middle of a guard. Each case fails one host call after another, each
// with each errno that says something other than "not there", and the guard must refuse
// every time: only ENOENT and ENOTDIR (or the platform finding no such entry) mean that
// there is nothing to guard.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "drives/drive_map.h"
#include "drives/host_folder_walk.h"
#include "drives/host_tree.h"
#include "drives/resolution_hint.h"
#include "host/host_calls.h"
#include "host_call_fault.h"
#include "safety/pinned_folder.h"
#include "safety/scope_guard.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;
using test::HostCall;
using test::HostCallFault;

// Errors by which the host says that it could not find out, not that nothing is there.
constexpr int kHostErrors[] = {EMFILE, ENFILE, ENOMEM, EACCES, EIO, ENAMETOOLONG, ELOOP};
constexpr int kNotThere[] = {ENOENT, ENOTDIR};
constexpr HostCall kCalls[] = {HostCall::kOpenat, HostCall::kStatx, HostCall::kReadlinkat};

constexpr const char* kTemp = "C:\\WINDOWS\\TEMP\\";

std::string fault_name(HostCall call, int error) {
  return std::string(test::host_call_name(call)) + " fails with " + std::strerror(error);
}

// Runs `attempt` once for each call that `call` and `match` pick, failing that call alone
// with `error`, and hands `check` the outcome of every attempt in which it failed. Returns
// how many calls were failed.
template <typename Attempt, typename Check>
int fail_each_call(HostCall call, int error, const HostCallFault::Match& match, Attempt attempt,
                   Check check) {
  for (int skip = 0; skip < 10000; ++skip) {
    HostCallFault fault(call, error, match, skip);
    auto outcome = attempt();
    if (!fault.struck()) return skip;
    SCOPED_TRACE("the call failed is number " + std::to_string(skip + 1));
    check(outcome);
  }
  ADD_FAILURE() << "the calls never end";
  return 0;
}

HostCallFault::Match is(const fs::path& path) {
  return [path = path.string()](const std::string& target) { return target == path; };
}
// The folders above `path`, up to "/".
HostCallFault::Match above(const fs::path& path) {
  return [path = path.string()](const std::string& target) {
    return target != path && path.starts_with(target == "/" ? target : target + "/");
  };
}
bool climbs(const std::string& target) { return target.ends_with("/.."); }
bool any_call(const std::string&) { return true; }

// Whether `why` gives the host's own words for `error`. An open that follows no link
// (O_NOFOLLOW) reports ELOOP for a folder that the look before it found: the folder was
// replaced by a link meanwhile, and the refusal says that instead.
bool names_the_cause(const std::string& why, HostCall call, int error) {
  if (why.find(std::strerror(error)) != std::string::npos) return true;
  return call == HostCall::kOpenat && error == ELOOP &&
         why.find("was replaced") != std::string::npos;
}

TEST(SaysAbsent, OnlyNotThereSaysAbsent) {
  EXPECT_TRUE(DosError(err::kPathNotFound).says_absent());  // the platform found nothing
  for (int error : kNotThere)
    EXPECT_TRUE(DosError(err::kPathNotFound, error).says_absent()) << std::strerror(error);
  for (int error : kHostErrors)
    EXPECT_FALSE(DosError(err::kPathNotFound, error).says_absent()) << std::strerror(error);
}

// Drive C: with WINDOWS\TEMP, reached through a link so that the walk to it reads one; the
// interpreter in a folder of its own on drive Z:; drive T: a folder elsewhere.
class GuardFaults : public test::TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    fs::create_directories(host("WINDOWS/TEMP/SUB"));
    drive_c_ = fs::canonical(root());
    temp_ = drive_c_ / "WINDOWS" / "TEMP";
    interpreter_folder_ = fs::canonical(map_drive('Z'));
    std::ofstream(interpreter_folder_ / "command") << "#!";
    drive_t_ = fs::canonical(map_drive('T'));
    drive_c_link_ = drive_c_.parent_path() / "drive_c_link";
    fs::create_directory_symlink(drive_c_, drive_c_link_);
    drives_ = DriveMap::from_environment();
    drives_.map('C', drive_c_link_.string());
  }

  std::optional<std::string> refusal(std::string_view temp_directory) {
    HostTree tree(drives_);
    return temp_folder_refusal(temp_directory, tree, (interpreter_folder_ / "command").string());
  }

  fs::path drive_c_, temp_, interpreter_folder_, drive_t_, drive_c_link_;
  DriveMap drives_;
};

TEST_F(GuardFaults, ATempFolderIsRefusedWheneverTheHostCannotSay) {
  struct Case {
    const char* what;
    const char* temp_directory;
    HostCall call;
    HostCallFault::Match match;
  };
  const Case cases[] = {
      {"the temp folder", kTemp, HostCall::kOpenat, is(temp_)},
      {"the temp folder", kTemp, HostCall::kStatx, is(temp_)},
      {"drive C:'s root", kTemp, HostCall::kOpenat, is(drive_c_)},
      {"drive C:'s root", kTemp, HostCall::kStatx, is(drive_c_)},
      {"the link to drive C:", kTemp, HostCall::kReadlinkat, is(drive_c_link_)},
      {"a step up through ..", kTemp, HostCall::kOpenat, climbs},
      {"the folders above drive C:", kTemp, HostCall::kStatx, above(drive_c_)},
      {"the interpreter's folder", kTemp, HostCall::kOpenat, is(interpreter_folder_)},
      {"the interpreter's folder", kTemp, HostCall::kStatx, is(interpreter_folder_)},
      {"any call", kTemp, HostCall::kOpenat, any_call},
      {"any call", kTemp, HostCall::kStatx, any_call},
      {"any call", kTemp, HostCall::kReadlinkat, any_call},
      // A temp folder on another drive: drive C: is looked at only to see whether it lies
      // inside the folder.
      {"drive C:'s root", "T:\\", HostCall::kOpenat, is(drive_c_)},
      {"drive C:'s root", "T:\\", HostCall::kStatx, is(drive_c_)},
      {"the link to drive C:", "T:\\", HostCall::kReadlinkat, is(drive_c_link_)},
      {"any call", "T:\\", HostCall::kOpenat, any_call},
      {"any call", "T:\\", HostCall::kStatx, any_call},
  };
  for (const Case& c : cases) {
    for (int error : kHostErrors) {
      SCOPED_TRACE(std::string(c.temp_directory) + ", " + c.what + ": " +
                   fault_name(c.call, error));
      const int failed = fail_each_call(
          c.call, error, c.match, [&] { return refusal(c.temp_directory); },
          [&](const std::optional<std::string>& why) {
            ASSERT_NE(why, std::nullopt);
            EXPECT_TRUE(names_the_cause(*why, c.call, error)) << *why;
          });
      EXPECT_GT(failed, 0) << "the guard made no such call";
    }
  }
}

TEST_F(GuardFaults, AnOrdinaryOrMissingTempFolderIsNotRefused) {
  EXPECT_EQ(refusal(kTemp), std::nullopt);
  EXPECT_EQ(refusal("T:\\"), std::nullopt);
  EXPECT_EQ(refusal("C:\\WINDOWS\\NOWHERE\\"), std::nullopt);
  // The host says at the first look that the folder is not there.
  for (int error : kNotThere) {
    HostCallFault fault(HostCall::kStatx, error, is(temp_));
    EXPECT_EQ(refusal(kTemp), std::nullopt) << std::strerror(error);
    EXPECT_TRUE(fault.struck());
  }
  // No drive C: at all: nothing there to protect.
  drives_.map('C', (drive_c_.parent_path() / "no_such_drive").string());
  EXPECT_EQ(refusal("T:\\"), std::nullopt);
}

TEST_F(GuardFaults, TheWalkToAFolderNeverOpensItThroughAHostError) {
  const std::string path = drive_c_link_.string() + "/WINDOWS/TEMP";
  ASSERT_EQ(open_host_folder(path).outcome, HostFolderWalk::Outcome::kOpened);
  using Outcome = HostFolderWalk::Outcome;
  std::vector<std::pair<int, Outcome>> faults;
  for (int error : kHostErrors) faults.emplace_back(error, Outcome::kHostError);
  for (int error : kNotThere) faults.emplace_back(error, Outcome::kAbsent);
  for (HostCall call : kCalls) {
    for (const auto& [error, expected] : faults) {
      SCOPED_TRACE(fault_name(call, error));
      const int failed = fail_each_call(
          call, error, any_call, [&] { return open_host_folder(path); },
          [&](const HostFolderWalk& walk) {
            EXPECT_EQ(walk.outcome, expected);
            EXPECT_EQ(walk.host_errno, error);
          });
      EXPECT_GT(failed, 0);
    }
  }
}

// How a pinning or a verification ended.
struct Raised {
  bool raised = false;
  bool refused_way = false;
  bool says_absent = false;
};

template <typename F>
Raised raised_by(F&& action) {
  try {
    action();
  } catch (const RefusedWay&) {
    return {true, true, false};
  } catch (const DosError& failure) {
    return {true, false, failure.says_absent()};
  }
  return {};
}

TEST_F(GuardFaults, PinningTheTempFolderRaisesWheneverTheHostCannotSay) {
  for (HostCall call : kCalls) {
    for (int error : kHostErrors) {
      SCOPED_TRACE(fault_name(call, error));
      const int failed = fail_each_call(
          call, error, any_call,
          [&] {
            HostTree tree(drives_);
            FolderPins pins;
            return raised_by([&] { pin_temp_folder(tree, kTemp, pins); });
          },
          [](const Raised& outcome) {
            EXPECT_TRUE(outcome.raised);
            EXPECT_FALSE(outcome.says_absent);
          });
      EXPECT_GT(failed, 0);
    }
  }
}

class PinnedGuardFaults : public GuardFaults {
 protected:
  void SetUp() override {
    GuardFaults::SetUp();
    HostTree tree(drives_);
    ASSERT_TRUE(pin_temp_folder(tree, kTemp, pins_));
    ASSERT_NE(pins_.find("C:"), nullptr);
    ASSERT_NE(pins_.find("C:\\WINDOWS\\TEMP"), nullptr);
  }

  Raised verified() {
    HostTree tree(drives_);
    tree.use_pins(pins_);
    return raised_by([&] { tree.verify_pins(); });
  }

  FolderPins pins_;
};

TEST_F(PinnedGuardFaults, VerifyingThePinsIsRefusedWheneverTheHostCannotSay) {
  EXPECT_FALSE(verified().raised);
  // A pinned root is opened by its path and compared with its pin: no link is read.
  for (HostCall call : {HostCall::kOpenat, HostCall::kStatx}) {
    for (int error : kHostErrors) {
      SCOPED_TRACE(fault_name(call, error));
      const int failed = fail_each_call(
          call, error, any_call, [&] { return verified(); },
          [](const Raised& outcome) { EXPECT_TRUE(outcome.refused_way); });
      EXPECT_GT(failed, 0);
    }
  }
}

TEST_F(PinnedGuardFaults, AFolderThatIsNotThePinnedOneIsRefused) {
  struct Case {
    const char* key;
    fs::path folder;
  };
  const Case cases[] = {{"C:\\WINDOWS\\TEMP", temp_}, {"C:", drive_c_}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Another folder by the same name, with the same folders inside.
    const fs::path moved = c.folder.string() + ".moved";
    fs::rename(c.folder, moved);
    fs::create_directories(temp_);
    HostTree tree(drives_);
    tree.use_pins(pins_);
    try {
      tree.verify_pins();
      ADD_FAILURE() << "the other folder was taken for the pinned one";
    } catch (const RefusedWay& refused) {
      EXPECT_NE(refused.why().find(std::string(c.key) + " ("), std::string::npos) << refused.why();
    }
    fs::remove_all(c.folder);
    fs::rename(moved, c.folder);
    EXPECT_FALSE(verified().raised);
  }
}

// A command that the run hands the host names of the way opens the pinned temp folder from
// the pinned root in one call that follows no link; what it opens must still be the pinned
// folder, and anything else on the way sends it back to the step-by-step walk.
class PinnedByOneCall : public PinnedGuardFaults {
 protected:
  // The hints are those the run found when it began, before anything was swapped.
  void SetUp() override {
    PinnedGuardFaults::SetUp();
    hints_ = HostTree(drives_).hints_for(kTemp);
    ASSERT_FALSE(hints_.empty());
  }
  Raised verified_with_hints(std::string* why = nullptr) {
    HostTree tree(drives_, Lookups::kSingle);
    tree.use_hints(ResolutionHints::parse(hints_));
    tree.use_pins(pins_);
    try {
      tree.verify_pins();
    } catch (const RefusedWay& refused) {
      if (why) *why = refused.why();
      return {true, true, false};
    }
    return {};
  }
  static int no_openat2(int, const char*) {
    errno = ENOSYS;
    return -1;
  }
  std::string hints_;
};

TEST_F(PinnedByOneCall, TheWayIsOpenedInOneCallAndThePinStillDecides) {
  {
    // Opening WINDOWS on its own fails: the one call does not need it.
    HostCallFault fault(HostCall::kOpenat, EACCES, is(temp_.parent_path()), 0, true);
    EXPECT_FALSE(verified_with_hints().raised);
  }
  {
    // A kernel without openat2: the walk, every step checked.
    host_calls().open_beneath = no_openat2;
    EXPECT_FALSE(verified_with_hints().raised);
    HostCallFault fault(HostCall::kOpenat, EACCES, is(temp_.parent_path()), 0, true);
    host_calls().open_beneath = no_openat2;  // the fault put the whole table back
    EXPECT_TRUE(verified_with_hints().refused_way);
  }
  host_calls().open_beneath = real_host_calls().open_beneath;
  // Another folder by the name of the temp folder, with the same folders inside.
  const fs::path moved = temp_.string() + ".moved";
  fs::rename(temp_, moved);
  fs::create_directories(temp_);
  std::string why;
  EXPECT_TRUE(verified_with_hints(&why).refused_way);
  EXPECT_NE(why.find("C:\\WINDOWS\\TEMP ("), std::string::npos) << why;
  fs::remove(temp_);
  // The pinned folder itself, reached through a link in place of WINDOWS.
  const fs::path windows = temp_.parent_path();
  const fs::path elsewhere = drive_c_ / "ELSEWHERE";
  fs::rename(windows, elsewhere);
  fs::rename(elsewhere / moved.filename(), elsewhere / "TEMP");
  fs::create_directory_symlink(elsewhere, windows);
  EXPECT_TRUE(verified_with_hints().refused_way);
  fs::remove(windows);
  fs::rename(elsewhere, windows);
  EXPECT_FALSE(verified_with_hints().raised);
}

}  // namespace
}  // namespace cw
