// Attacks on the folder a run works in: swapped for a link or another folder between two
// runs, or while the purge removes recorded subdirectories one command at a time. The run
// is root; "alice" (a uid of no one in particular) owns the folder it keeps clean, and the
// folder she would lead it into is root's.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kAlice = 4242;
constexpr int kSubdirectories = 400;

std::string numbered(int i) {
  std::string name = std::to_string(i);
  return "D" + std::string(3 - name.size(), '0') + name;
}

class PinningAttack : public test::SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    logs_ = std::make_unique<test::ScratchDir>();
    home_ = root().parent_path() / "home";
    scratch_ = home_ / "alice" / "scratch";
    precious_ = root().parent_path() / "rootstuff";
    fs::create_directories(scratch_);
    fs::create_directories(precious_);
    write_file("CLWARDEN.DIR", "T:\\\r\n");
  }
  void TearDown() override {
    logs_.reset();
    SafetyTest::TearDown();
  }

  static bool is_root() { return geteuid() == 0; }
  // Gives `path` and everything below it to `uid`, links included (never followed).
  static void own_by(const fs::path& path, uid_t uid) {
    ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& entry : fs::recursive_directory_iterator(path))
      ASSERT_EQ(lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
  }
  static void fill(const fs::path& dir, int count, std::string_view bytes) {
    for (int i = 0; i < count; ++i) {
      fs::create_directories(dir / numbered(i));
      std::ofstream(dir / numbered(i) / "FILE.TXT") << bytes;
    }
  }
  static int count_entries(const fs::path& dir) {
    std::error_code ec;
    int count = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      ++count;
    return count;
  }
  test::LaunchOptions drive_t() const {
    test::LaunchOptions options;
    options.environment = {"CLEARWARDEN_DRIVE_T=" + scratch_.string()};
    return options;
  }
  test::RunOutcome run_t() { return test::run_apart(logs_->path(), drive_t()); }

  std::unique_ptr<test::ScratchDir> logs_;
  fs::path home_, scratch_, precious_;
};

// Between two runs alice renames the folder she has the run keep clean and puts a link to
// root's folder in its place. Every later run refuses the folder: root's files stay. Her
// own folder, before that, is cleaned as usual.
TEST_F(PinningAttack, AnotherUsersLinkPutInPlaceBetweenRunsLeadsNowhere) {
  if (!is_root()) GTEST_SKIP() << "needs root: the folder must belong to another user";
  fill(precious_, 20, "root's");
  const auto precious_before = test::snapshot(precious_);
  struct Form {
    const char* what;
    std::string target;
  };
  const Form forms[] = {{"an absolute link", precious_.string()},
                        {"a relative link", "../../rootstuff"}};
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    fs::remove_all(home_ / "alice");
    fs::create_directories(scratch_);
    std::ofstream(scratch_ / "A.TXT") << "alice's";
    fs::create_directories(scratch_ / "SUB");
    own_by(home_ / "alice", kAlice);
    // Her own folder is fine to clean: recorded by one run, deleted by the next.
    EXPECT_EQ(run_t().exit_status, 0);
    const test::RunOutcome cleaned = run_t();
    EXPECT_FALSE(fs::exists(scratch_ / "A.TXT")) << cleaned.err;
    EXPECT_FALSE(fs::exists(scratch_ / "SUB")) << cleaned.err;
    std::ofstream(scratch_ / "B.TXT") << "alice's";
    own_by(scratch_, kAlice);
    EXPECT_EQ(run_t().exit_status, 0);  // records B.TXT

    fs::rename(scratch_, home_ / "alice" / "scratch.old");
    fs::create_symlink(form.target, scratch_);
    own_by(scratch_, kAlice);
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE("run " + std::to_string(round) + " after the swap");
      const test::RunOutcome outcome = run_t();
      EXPECT_EQ(outcome.exit_status, 0);
      EXPECT_NE(outcome.err.find("is refused"), std::string::npos) << outcome.err;
      EXPECT_NE(outcome.err.find("another user's folder or link"), std::string::npos)
          << outcome.err;
      EXPECT_EQ(test::snapshot(precious_), precious_before);
    }
    fs::remove(scratch_);
  }
  expect_outside_untouched();
}

// In root's temp folder, alice's folder SUB holds root's folder DEEP. Index lines that
// reach into DEEP through SUB (a file by its path, a tree) are refused by the same rule:
// each is logged as kept with that reason and counted, and the check says the same.
TEST_F(PinningAttack, ASubPathThroughAnotherUsersFolderIsKeptAndCounted) {
  if (!is_root()) GTEST_SKIP() << "needs root: the folder must belong to another user";
  write_file("CLWARDEN.DIR", "C:\\WINDOWS\\TEMP\r\n");
  make_dir(temp("SUB/DEEP/INNER"));
  make(temp("SUB/DEEP/X.TXT"), "x");
  make(temp("SUB/DEEP/INNER/Y.TXT"), "y");
  ASSERT_EQ(lchown(temp_host("SUB").c_str(), kAlice, kAlice), 0);
  write_index("SUB\\DEEP\\X.TXT\r\nSUB\\DEEP\\INNER\\\r\n");
  const std::string why = "the way to it steps from " + temp_host("SUB").string() +
                          " (a folder of user 4242) into " + temp_host("SUB/DEEP").string() +
                          " (a folder of user 0)";
  auto count = [](const std::string& text, const std::string& part) {
    int found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++found;
    return found;
  };
  const test::ProgramResult checked = test::run_program(CLEARWARDEN_CHECK_PROGRAM, {"--json"});
  EXPECT_EQ(count(checked.output, why), 2) << checked.output;
  test::LaunchOptions options;
  options.environment = {"CLEARWARDEN_LOG_LEVEL=info"};  // the summary too
  const test::RunOutcome outcome = test::run_apart(logs_->path(), options);
  EXPECT_EQ(count(outcome.err, "kept " + temp_host("SUB/DEEP").string() + ": " + why), 2)
      << outcome.err;
  EXPECT_NE(outcome.err.find("kept 2 (2 another user's folder on the way)"), std::string::npos)
      << outcome.err;
  EXPECT_TRUE(exists(temp("SUB/DEEP/X.TXT")));
  EXPECT_TRUE(exists(temp("SUB/DEEP/INNER/Y.TXT")));
}

struct Swap {
  const char* what;
  bool alice_owns;  // the folder and the link are alice's, the replacement root's
  bool as_link;     // the replacement is a link to the other folder, else that folder itself
};

// While the purge removes 400 recorded subdirectories, one tree command each, the folder is
// swapped for another one that holds subdirectories of the same names. Each later command
// finds that the folder is not the one the run pinned, and does nothing.
TEST_F(PinningAttack, AFolderSwappedWhileThePurgeWorksLeadsNowhere) {
  const Swap swaps[] = {
      {"another folder in its place", false, false},
      {"a link to another folder in its place", false, true},
      {"alice's link to root's folder in its place", true, true},
  };
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.what);
    if (swap.alice_owns && !is_root()) {
      std::cout << "skipped (needs root): " << swap.what << "\n";
      continue;
    }
    std::error_code ec;
    fs::remove_all(scratch_, ec);
    fs::remove_all(home_ / "alice" / "scratch.moved", ec);
    fs::remove_all(precious_, ec);
    fs::create_directories(scratch_);
    fill(scratch_, kSubdirectories, "recorded");
    if (swap.alice_owns) own_by(home_ / "alice", kAlice);
    fs::create_directories(precious_);
    fill(precious_, kSubdirectories, "must stay");
    const auto precious_before = test::snapshot(precious_);
    ASSERT_EQ(run_t().exit_status, 0);  // records the 400 subdirectories

    test::Launch launch(logs_->path(), drive_t());
    // Swaps as soon as the purge has removed a few of them.
    bool swapped_while_running = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !launch.ended()) {
      if (count_entries(scratch_) <= kSubdirectories - 5) {
        fs::rename(scratch_, home_ / "alice" / "scratch.moved");
        if (swap.as_link) {
          fs::create_symlink(precious_, scratch_);
          if (swap.alice_owns) own_by(scratch_, kAlice);
        } else {
          fs::rename(precious_, scratch_);
        }
        swapped_while_running = !launch.ended();
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const std::optional<test::RunOutcome> outcome = launch.wait();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(swapped_while_running) << "the purge ended before the swap";
    EXPECT_EQ(outcome->exit_status, 0);
    const fs::path replacement = swap.as_link ? precious_ : scratch_;
    EXPECT_EQ(test::snapshot(replacement), precious_before) << outcome->err;
    EXPECT_NE(outcome->err.find("the command does nothing"), std::string::npos) << outcome->err;
    if (!swap.as_link) fs::rename(scratch_, precious_);
    fs::remove(scratch_, ec);
  }
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
