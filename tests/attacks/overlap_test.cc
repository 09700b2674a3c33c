// Two runs started together on the same drive C:, round after round, while entries come
// and go: one run works, the other does nothing at all and says so, and no entry is
// deleted by the run that sees it first.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class OverlapAttack : public test::SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    logs_ = std::make_unique<test::ScratchDir>();
    // An interpreter that takes a moment before it works, so that the two runs overlap
    // even on a fast machine.
    write_file("SLOW.COM",
               "#!/bin/sh\nsleep 0.1\nexec \"" + test::built_interpreter_path() + "\" \"$@\"\n");
    fs::permissions(host("SLOW.COM"), fs::perms::owner_all);
  }
  void TearDown() override {
    logs_.reset();
    SafetyTest::TearDown();
  }
  std::set<std::string> folder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_host()))
      names.insert(entry.path().filename().string() + (entry.is_directory() ? "\\" : ""));
    return names;
  }
  std::unique_ptr<test::ScratchDir> logs_;
};

TEST_F(OverlapAttack, TwoRunsStartedTogether) {
  const std::string busy_line = "clearwarden: another run is working on drive C: (" +
                                root().string() + "); this run does nothing";
  test::LaunchOptions options;
  options.environment = {"COMSPEC=C:\\SLOW.COM"};
  std::vector<std::string> previous_newcomers;
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Newcomers of this round (a file and, every third round, a tree), and one entry of
    // the last round removed by its owner before any run gets to it.
    std::vector<std::string> newcomers = {"R" + std::to_string(round) + "A.TXT",
                                          "R" + std::to_string(round) + "B"};
    for (const std::string& name : newcomers) make(temp(name), "newcomer");
    if (round % 3 == 0) {
      newcomers.push_back("R" + std::to_string(round) + "D\\");
      make_dir(temp("R" + std::to_string(round) + "D/inner"));
    }
    if (!previous_newcomers.empty()) fs::remove(temp_host(previous_newcomers[1]));
    const auto drive_before = drive_outside_temp();

    test::Launch first(logs_->path(), options);
    test::Launch second(logs_->path(), options);
    ASSERT_TRUE(first.started() && second.started());
    // Wait for both, noting which ended first.
    test::Launch* order[2] = {nullptr, nullptr};
    int ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ended < 2 && std::chrono::steady_clock::now() < deadline) {
      for (test::Launch* launch : {&first, &second})
        if (launch != order[0] && launch->ended()) order[ended++] = launch;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(ended, 2) << "a run did not end";
    const std::optional<test::RunOutcome> quick = order[0]->wait();
    const std::optional<test::RunOutcome> worker = order[1]->wait();
    ASSERT_TRUE(quick && worker);
    EXPECT_EQ(quick->exit_status, 0);
    EXPECT_EQ(worker->exit_status, 0);
    // The one that ended first did nothing: it said so, and showed nothing.
    EXPECT_EQ(quick->err, busy_line +
                              "\nclearwarden: summary: deleted 0 files and 0 trees (0 B freed); "
                              "kept 0; nothing recorded for the next run; cleaning held back "
                              "this run: another run is working on drive C:\n");
    EXPECT_EQ(quick->out, "");
    EXPECT_EQ(worker->err.find(busy_line), std::string::npos) << worker->err;
    EXPECT_NE(worker->out.find("Resetting index..."), std::string::npos) << worker->out;

    // This round's newcomers were seen for the first time: all stay.
    for (const std::string& name : newcomers)
      EXPECT_TRUE(exists(temp(name.back() == '\\' ? name.substr(0, name.size() - 1) : name)))
          << name << " deleted on its first sight";
    // What the last round's worker recorded has gone.
    for (const std::string& name : previous_newcomers)
      EXPECT_FALSE(exists(temp(name.back() == '\\' ? name.substr(0, name.size() - 1) : name)))
          << name;
    // The index names exactly what the folder holds.
    const std::vector<std::string> lines = test::crlf_lines(read_file("CLWARDEN.IDX"));
    EXPECT_TRUE(test::only_whole_lines(read_file("CLWARDEN.IDX")));
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), folder());
    EXPECT_EQ(drive_outside_temp(), drive_before);
    previous_newcomers = newcomers;
  }
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
