// The purge with the tree commands of its subdirectory lines started ahead of their steps,
// against the same purge with each started at its own step: every child acts at its own
// step, so what the folder holds before each step, the screen and what is left are the
// same; a newcomer made while a child waits ahead is kept; a termination request lets no
// child that waits ahead act; no child holds another's descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drives/drive_map.h"
#include "fakes.h"
#include "file_services/host_dos_files.h"
#include "host/program_start.h"
#include "host/unique_fd.h"
#include "phases/children_ahead.h"
#include "phases/run_command.h"
#include "phases/upkeep_phases.h"
#include "run/console.h"
#include "run/error_policy.h"
#include "safety/listing_record.h"
#include "safety/newcomer_rule.h"
#include "stopping_guards.h"
#include "test_support.h"

extern char** environ;

namespace cw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTemp = "C:\\WINDOWS\\TEMP\\";

using test::StoppingGuards;

// A child started ahead: its command line, its process, and how many steps had run a
// command when it started.
struct Started {
  std::string command_line;
  pid_t pid = -1;
  int steps_before = 0;
};

struct Outcome {
  std::string screen;
  std::vector<std::string> commands;
  // What the temp folder held (every path below it) just before each step ran its command.
  std::vector<std::set<std::string>> before_steps;
  std::set<std::string> left;
  std::vector<Started> started;
};

class TreeLinesAhead : public test::TempDrive {
 protected:
  void SetUp() override {
    test::TempDrive::SetUp();
    fs::create_symlink(test::built_interpreter_path(), host("COMMAND.COM"));
  }

  fs::path temp() const { return root() / "WINDOWS" / "TEMP"; }
  void make(const std::string& name) const {
    fs::create_directories((temp() / name).parent_path());
    std::ofstream(temp() / name) << "data";
  }

  // The recorded trees and files, the index that names them, and the record of that
  // listing, from which the children read the directories it knew.
  void prepare(const std::string& index, const std::vector<std::string>& files) {
    fs::remove_all(temp());
    fs::create_directories(temp());
    for (const std::string& name : files) make(name);
    write_index(index);
    UniqueFd drive(::open(root().c_str(), O_RDONLY | O_DIRECTORY));
    StoredRecord stored = read_listing_record(drive.get());
    ASSERT_EQ(stored.state, RecordState::kValid);
    rule_ = newcomer_rule_of(std::move(stored.record), false);
    test::wait_for_next_clock_tick();
  }

  std::set<std::string> held() const {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(temp()))
      paths.insert(fs::relative(entry.path(), temp()).string());
    return paths;
  }

  // The children started so far, once there are at least `count` (they start on a thread
  // of their own), or after 10 s.
  using StartedBy = std::function<std::vector<Started>(std::size_t count)>;
  // One purge; `before_step` runs just before each step's command runs.
  Outcome purge(bool ahead, StoppingGuards* guards = nullptr,
                const std::function<void(std::string_view, const StartedBy&)>& before_step = {}) {
    const DriveMap drives = DriveMap::from_environment();
    HostDosFiles files(drives);
    files.set_newcomer_rule(rule_);
    test::FakeDisplay display;
    test::FakeKeyboard keyboard;
    test::StringOutput screen;
    test::StringOutput standard_output;
    Console console(display, keyboard, &screen);
    ErrorPolicy policy(console, files, standard_output, keyboard, false);
    Outcome outcome;
    RunCommand run_command(
        console, files.tree(), start_program_and_wait, environ,
        {.before_child = {}, .after_child = [&files] { files.note_outside_changes(); }});
    ChildEnvironment handed;
    handed.newcomer_rule = rule_->text();
    run_command.set_child_environment(std::move(handed));
    std::atomic<int> steps{0};
    std::mutex mutex;
    std::condition_variable more;
    std::vector<Started> started;
    const StartedBy started_by = [&](std::size_t count) {
      std::unique_lock<std::mutex> lock(mutex);
      more.wait_for(lock, std::chrono::seconds(10), [&] { return started.size() >= count; });
      return started;
    };
    if (ahead)
      run_command.allow_children_ahead(
          [&](const std::string& path, const std::vector<std::string>& arguments,
              char* const* environment, int handed_fd) {
            const int steps_before = steps;
            const pid_t pid = start_program(path, arguments, environment, handed_fd);
            const std::lock_guard<std::mutex> lock(mutex);
            started.push_back({arguments.back(), pid, steps_before});
            more.notify_all();
            return pid;
          },
          wait_for_program, test::built_interpreter_path());
    Upkeep upkeep{console, files,
                  [&](std::string_view line) {
                    outcome.commands.emplace_back(line);
                    outcome.before_steps.push_back(held());
                    if (before_step) before_step(line, started_by);
                    ++steps;
                    run_command(line);
                  },
                  guards};
    upkeep.commands_ahead = &run_command;
    purge_pass(upkeep, policy, TempFolder{kTemp});
    outcome.started = started_by(0);
    outcome.screen = screen.text;
    outcome.left = held();
    return outcome;
  }

  // Every child that was started ahead has ended and been waited for.
  static void expect_all_waited_for(const Outcome& outcome) {
    for (const Started& child : outcome.started)
      EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), -1) << child.command_line;
  }
  // How many children started before the step that ran the command before theirs.
  static int started_early(const Outcome& outcome) {
    int early = 0;
    for (const Started& child : outcome.started) {
      int step = 0;
      while (step < static_cast<int>(outcome.commands.size()) &&
             outcome.commands[step] != child.command_line)
        ++step;
      early += child.steps_before < step;
    }
    return early;
  }

  std::optional<NewcomerRule> rule_;
};

std::string tree_line(std::string_view entry) {
  return "DELTREE /Y " + std::string(kTemp) + std::string(entry) + " > NUL";
}

// Trees, one named inside another in either order, one named twice, a missing one, and
// file lines between them: before every step the folder holds exactly what it holds when
// every command starts at its own step.
TEST_F(TreeLinesAhead, EachChildActsAtItsOwnStepAsIfStartedThen) {
  std::vector<std::string> files = {
      "A.TXT", "B.TXT", "SUB/INNER/I.TXT", "SUB/S.TXT", "OTHER/INNER/I.TXT", "OTHER/O.TXT"};
  std::string index = "A.TXT\r\n";
  for (int i = 0; i < 8; ++i) {
    const std::string tree = "T" + std::to_string(i);
    files.push_back(tree + "/F1.TXT");
    files.push_back(tree + "/DEEP/F2.TXT");
    index += tree + "\\\r\n";
    if (i == 3) index += "SUB\\\r\nSUB\\INNER\\\r\nB.TXT\r\nOTHER\\INNER\\\r\nOTHER\\\r\n";
    if (i == 5) index += "T5\\\r\nGONE\\\r\n";
  }
  prepare(index, files);
  const Outcome alone = purge(false);
  prepare(index, files);
  const Outcome ahead = purge(true);

  EXPECT_GT(started_early(ahead), 3);
  EXPECT_EQ(ahead.before_steps, alone.before_steps);
  EXPECT_EQ(ahead.screen, alone.screen);
  EXPECT_EQ(ahead.commands, alone.commands);
  EXPECT_EQ(ahead.left, alone.left);
  EXPECT_EQ(alone.left, std::set<std::string>{});
  expect_all_waited_for(ahead);
  // No command line was started twice: each step took the child started for it, or
  // started its own.
  std::multiset<std::string> lines;
  for (const Started& child : ahead.started) lines.insert(child.command_line);
  for (const std::string& line : lines)
    EXPECT_LE(lines.count(line), static_cast<std::size_t>(std::count(ahead.commands.begin(),
                                                                     ahead.commands.end(), line)));
}

// While the children of T2 and T3 wait ahead, T2 is replaced by a new folder and a file is
// made in T3: at their steps the new folder stays whole and the new file stays.
TEST_F(TreeLinesAhead, ANewcomerMadeWhileItsChildWaitsAheadIsKept) {
  std::vector<std::string> files;
  std::string index;
  for (int i = 1; i <= 4; ++i) {
    files.push_back("T" + std::to_string(i) + "/OLD.TXT");
    index += "T" + std::to_string(i) + "\\\r\n";
  }
  prepare(index, files);
  bool swapped = false;
  const Outcome outcome = purge(true, nullptr, [&](std::string_view line, const StartedBy& by) {
    if (line != tree_line("T1\\")) return;
    const std::vector<Started> now = by(3);
    ASSERT_GE(now.size(), 3u);
    EXPECT_EQ(now[1].command_line, tree_line("T2\\"));
    EXPECT_EQ(now[2].command_line, tree_line("T3\\"));
    fs::remove_all(temp() / "T2");
    make("T2/NEW.TXT");
    make("T3/NEW.TXT");
    swapped = true;
  });
  ASSERT_TRUE(swapped);
  EXPECT_EQ(outcome.left, (std::set<std::string>{"T2", "T2/NEW.TXT", "T3", "T3/NEW.TXT"}));
  expect_all_waited_for(outcome);
}

// A termination request at the step of T1: T1's child runs to its end; the children that
// wait ahead for T2 to T4 never act, and the file line after them is not deleted.
TEST_F(TreeLinesAhead, ATerminationRequestLetsNoChildThatWaitsAheadAct) {
  const std::vector<std::string> files = {"T1/A.TXT", "T2/A.TXT", "T3/A.TXT", "T4/A.TXT",
                                          "LAST.TXT"};
  prepare("T1\\\r\nT2\\\r\nT3\\\r\nT4\\\r\nLAST.TXT\r\n", files);
  StoppingGuards guards;
  const Outcome outcome = purge(true, &guards, [&](std::string_view line, const StartedBy& by) {
    if (line != tree_line("T1\\")) return;
    EXPECT_GE(by(3).size(), 3u);
    guards.stop = true;
  });
  ASSERT_TRUE(guards.stop);
  EXPECT_GE(outcome.started.size(), 3u);
  EXPECT_EQ(outcome.commands, std::vector<std::string>{tree_line("T1\\")});
  EXPECT_EQ(outcome.left, (std::set<std::string>{"T2", "T2/A.TXT", "T3", "T3/A.TXT", "T4",
                                                 "T4/A.TXT", "LAST.TXT"}));
  EXPECT_TRUE(outcome.screen.ends_with(std::string(40, ' ') + "\r\n"));
  expect_all_waited_for(outcome);
}

// The sockets that the children waiting ahead hold, beyond those this process held before
// (and hands on to every child it starts): each holds one, its own gate.
TEST_F(TreeLinesAhead, EachChildHoldsOnlyItsOwnGate) {
  prepare("T1\\\r\nT2\\\r\nT3\\\r\nT4\\\r\n", {"T1/A.TXT", "T2/A.TXT", "T3/A.TXT", "T4/A.TXT"});
  const auto sockets_of = [](const std::string& pid) {
    std::set<std::string> sockets;
    for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd")) {
      std::error_code ec;
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      if (target.starts_with("socket:")) sockets.insert(target);
    }
    return sockets;
  };
  const std::set<std::string> before = sockets_of("self");
  std::map<pid_t, std::set<std::string>> gates;
  const Outcome outcome = purge(true, nullptr, [&](std::string_view line, const StartedBy& by) {
    if (line != tree_line("T1\\")) return;
    for (const Started& child : by(3))
      for (const std::string& socket : sockets_of(std::to_string(child.pid)))
        if (!before.count(socket)) gates[child.pid].insert(socket);
  });
  ASSERT_GE(gates.size(), 2u);
  std::set<std::string> all;
  for (const auto& [pid, held] : gates) {
    EXPECT_EQ(held.size(), 1u) << pid;
    all.insert(held.begin(), held.end());
  }
  EXPECT_EQ(all.size(), gates.size());
  EXPECT_EQ(outcome.left, std::set<std::string>{});
}

// The room for children ahead: one less than the processors, at most 3, and none when
// descriptors are short.
TEST(ChildrenAheadRoom, FollowsTheProcessorsAndTheFreeDescriptors) {
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t room = children_ahead_room();
  EXPECT_EQ(room, std::min<std::size_t>(processors, 4) - 1);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  for (rlim_t limit : {rlim_t{16}, rlim_t{20}}) {
    rlimit few = saved;
    few.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    const std::size_t under_limit = children_ahead_room();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(under_limit, 0u) << limit;
  }
}

// A user held to a few processes gets no children ahead; one with room does.
TEST(ChildrenAheadRoom, FollowsTheProcessesTheUserMayStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: never any";
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NPROC, &now), 0);
  // Some room under the limit there is now, when it is finite.
  const rlim_t roomy = now.rlim_max == RLIM_INFINITY ? rlim_t{100000} : now.rlim_max;
  for (const rlim_t limit : {rlim_t{10}, roomy}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit processes{limit, limit};
      if (setrlimit(RLIMIT_NPROC, &processes) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0)
        _exit(100);
      _exit(static_cast<int>(std::min<std::size_t>(children_ahead_room(), 99)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100);
    if (limit < 100)
      EXPECT_EQ(WEXITSTATUS(status), 0);
    else
      EXPECT_GT(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace cw
