// Termination requests (SIGINT, SIGTERM, SIGHUP, SIGQUIT) in each phase of a run: the run
// ends with status 0, no line is torn, a request in the purge leaves an index rewritten
// from what the folder holds; on a terminal the screen and the cursor come back, and a
// second request ends the run at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/unique_fd.h"
#include "interpreter_hold.h"
#include "tmux_pane.h"
#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

constexpr int kRequests[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

class TerminationAttack : public test::SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    logs_ = std::make_unique<test::ScratchDir>();
  }
  void TearDown() override {
    logs_.reset();
    SafetyTest::TearDown();
  }

  // The temp folder as run 1 records it: files and trees, in the order the directory holds
  // them (kept in `recorded_order_`).
  void make_recorded() {
    for (const auto& entry : fs::directory_iterator(temp_host())) fs::remove_all(entry.path());
    for (const char* name : {"A.TXT", "B.TXT", "Z.TXT"}) make(temp(name), "recorded");
    for (const char* dir : {"TREE1", "TREE2"}) {
      make_dir(temp(dir) + "/sub");
      make(temp(dir) + "/sub/f.txt");
    }
    std::error_code ec;
    fs::remove(host("CLWARDEN.IDX"), ec);
    run();
    recorded_order_ = test::crlf_lines(read_file("CLWARDEN.IDX"));
    ASSERT_EQ(std::set<std::string>(recorded_order_.begin(), recorded_order_.end()),
              (std::set<std::string>{"A.TXT", "B.TXT", "TREE1\\", "TREE2\\", "Z.TXT"}));
    make(temp("NEW.TXT"), "newcomer");
  }

  // A COMSPEC stand-in, C:\ASK.COM: when its command line begins with `prefix` it sends
  // `signal` to its parent, the program; it then runs the real interpreter, which the
  // request (ignored here, and so in the interpreter until it sets its own handlers) does
  // not reach.
  std::string install_requester(const std::string& prefix, int signal) {
    const std::string script = "#!/bin/sh\ntrap '' INT TERM HUP QUIT\ncase \"$2\" in\n  '" +
                               prefix + "'*) kill -" + std::to_string(signal) +
                               " $PPID;;\nesac\nexec \"" + test::built_interpreter_path() +
                               "\" \"$@\"\n";
    write_file("ASK.COM", script);
    fs::permissions(host("ASK.COM"), fs::perms::owner_all);
    return "COMSPEC=C:\\ASK.COM";
  }

  std::set<std::string> folder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_host()))
      names.insert(entry.path().filename().string() + (entry.is_directory() ? "\\" : ""));
    return names;
  }
  // The index holds whole lines, and exactly what the folder holds now.
  void expect_index_is_the_folder() const {
    const std::string index = read_file("CLWARDEN.IDX");
    EXPECT_TRUE(test::only_whole_lines(index)) << index;
    const std::vector<std::string> lines = test::crlf_lines(index);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), folder()) << index;
    EXPECT_FALSE(exists("CLWARDEN.$$$"));
  }

  std::unique_ptr<test::ScratchDir> logs_;
  std::vector<std::string> recorded_order_;
};

// A request while the settings phase opens the settings file: the open is held by a
// fanotify permission event until the request has been sent.
TEST_F(TerminationAttack, RequestInTheSettingsPhase) {
  UniqueFd notify(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC));
  if (!notify.valid())
    GTEST_SKIP() << "fanotify permission events need root: " << std::strerror(errno);
  for (int request : kRequests) {
    SCOPED_TRACE(strsignal(request));
    make_recorded();
    ASSERT_EQ(fanotify_mark(notify.get(), FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD,
                            host("CLWARDEN.DIR").c_str()),
              0)
        << std::strerror(errno);
    test::Launch launch(logs_->path());
    ASSERT_TRUE(launch.started());
    // Answer every open of the settings file; the first one by the program gets the
    // request first.
    bool sent = false;
    while (!sent) {
      pollfd waiting{notify.get(), POLLIN, 0};
      ASSERT_EQ(poll(&waiting, 1, 10000), 1) << "the program never opened its settings file";
      fanotify_event_metadata event[8];
      ssize_t got = read(notify.get(), event, sizeof event);
      ASSERT_GT(got, 0);
      for (fanotify_event_metadata* e = event; FAN_EVENT_OK(e, got); e = FAN_EVENT_NEXT(e, got)) {
        if (e->pid == launch.pid() && !sent) {
          launch.signal(request);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          sent = true;
        }
        fanotify_response allow{e->fd, FAN_ALLOW};
        ASSERT_EQ(write(notify.get(), &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
        close(e->fd);
      }
    }
    ASSERT_EQ(fanotify_mark(notify.get(), FAN_MARK_REMOVE, FAN_OPEN_PERM, AT_FDCWD,
                            host("CLWARDEN.DIR").c_str()),
              0);
    const std::optional<test::RunOutcome> outcome = launch.wait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_status, 0) << outcome->err;
    // Nothing was deleted; the index was written anew, with the newcomer.
    for (const char* name : {"A.TXT", "B.TXT", "TREE1", "TREE2", "Z.TXT", "NEW.TXT"})
      EXPECT_TRUE(exists(temp(name))) << name;
    expect_index_is_the_folder();
  }
  expect_outside_untouched();
}

// A request while the purge removes the first recorded tree: nothing after it in the
// index is deleted, and the rebuild records what the folder holds.
TEST_F(TerminationAttack, RequestInThePurge) {
  for (int request : kRequests) {
    SCOPED_TRACE(strsignal(request));
    make_recorded();
    test::LaunchOptions options;
    options.environment = {install_requester("DELTREE /Y C:\\WINDOWS\\TEMP\\TREE1\\", request)};
    const test::RunOutcome outcome = test::run_apart(logs_->path(), options);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    // What stood before TREE1\ in the index went; TREE1 went as its tree command ran to
    // its end; nothing after it was deleted.
    const auto tree1 = std::find(recorded_order_.begin(), recorded_order_.end(), "TREE1\\");
    ASSERT_NE(tree1, recorded_order_.end());
    for (auto it = recorded_order_.begin(); it != recorded_order_.end(); ++it) {
      if (it == tree1) continue;
      std::string name = *it;
      if (name.back() == '\\') name.pop_back();
      EXPECT_EQ(exists(temp(name)), it > tree1) << name;
    }
    EXPECT_TRUE(exists(temp("NEW.TXT")));
    expect_index_is_the_folder();
  }
  expect_outside_untouched();
}

// A request while the rebuild's listing command runs: the rebuild finishes.
TEST_F(TerminationAttack, RequestInTheRebuild) {
  for (int request : kRequests) {
    SCOPED_TRACE(strsignal(request));
    make_recorded();
    test::LaunchOptions options;
    options.environment = {install_requester("DIR ", request)};
    const test::RunOutcome outcome = test::run_apart(logs_->path(), options);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(folder(), std::set<std::string>{"NEW.TXT"});
    expect_index_is_the_folder();
  }
  expect_outside_untouched();
}

// On a terminal (a tmux pane): a request while the run waits for its interpreter, then a
// second one.
class TerminationOnATerminal : public test::TempDrive {
 protected:
  void SetUp() override {
    if (!test::TmuxPane::installed()) GTEST_SKIP() << "tmux is not installed";
    test::TempDrive::SetUp();
    tmux_ = std::make_unique<test::TmuxPane>(root().parent_path());
    fs::create_symlink(test::built_interpreter_path(), host("COMMAND.COM"));
    // An interpreter stand-in that tells the program's process id, ignores requests, and
    // holds the run until released.
    hold_ = std::make_unique<test::InterpreterHold>(
        root(),
        test::InterpreterHold::Options{.ignores_requests = true, .program_pid_file = host("PID")});
  }
  void TearDown() override {
    // The stand-ins first: a run they hold ends only once they have.
    if (hold_) {
      EXPECT_TRUE(hold_->end()) << "an interpreter stand-in had to be killed";
    }
    if (tmux_) tmux_->stop();
    test::TempDrive::TearDown();
  }
  std::string screen() { return tmux_->screen(); }
  std::string pane(const char* format) { return tmux_->pane(format); }
  bool wait_for(const std::string& text, int tries = 200) { return tmux_->wait_for(text, tries); }
  // Starts the run in an 80x24 pane and returns the program's process id once its
  // interpreter stand-in holds it.
  pid_t start() {
    // The stand-in of the start before has ended; this start's waits again.
    EXPECT_TRUE(hold_->hold_next()) << "an interpreter stand-in had to be killed";
    std::error_code ec;
    fs::remove(host("PID"), ec);
    const std::string command =
        "printf 'BEFORE-MARKER\\n'; env CLEARWARDEN_DRIVE_C=" + root().string() +
        " COMSPEC=C:\\\\HOLD.COM TERM=xterm-256color " + test::program_path() +
        "; printf 'STATUS=%s AFTER-MARKER\\n' $?; sleep 30";
    tmux_->start(80, 24, command);
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(host("PID"));
      pid_t pid = 0;
      if (in >> pid && pid > 0) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  std::unique_ptr<test::TmuxPane> tmux_;
  std::unique_ptr<test::InterpreterHold> hold_;
};

TEST_F(TerminationOnATerminal, ARequestLeavesTheTerminalAsItWas) {
  for (int request : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(request));
    const pid_t pid = start();
    ASSERT_GT(pid, 0) << screen();
    EXPECT_EQ(pane("#{alternate_on}"), "1\n");
    ASSERT_EQ(kill(pid, request), 0);
    // The run waits for its interpreter, then finishes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(screen().find("AFTER-MARKER"), std::string::npos) << "ended in the middle of a step";
    hold_->release();
    ASSERT_TRUE(wait_for("AFTER-MARKER")) << screen();
    EXPECT_NE(screen().find("STATUS=0 AFTER-MARKER"), std::string::npos) << screen();
    EXPECT_NE(screen().find("BEFORE-MARKER"), std::string::npos) << screen();
    EXPECT_EQ(pane("#{alternate_on}"), "0\n");
    EXPECT_EQ(pane("#{cursor_flag}"), "1\n");
    tmux_->stop();
  }
}

TEST_F(TerminationOnATerminal, ASecondRequestEndsTheRunAtOnceWithTheTerminalRestored) {
  for (int request : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(request));
    const pid_t pid = start();
    ASSERT_GT(pid, 0) << screen();
    ASSERT_EQ(kill(pid, request), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(pid, request), 0);
    // The interpreter still holds: only the second request can have ended the run.
    ASSERT_TRUE(wait_for("AFTER-MARKER", 40)) << screen();
    EXPECT_NE(screen().find("STATUS=0 AFTER-MARKER"), std::string::npos) << screen();
    EXPECT_EQ(pane("#{alternate_on}"), "0\n");
    EXPECT_EQ(pane("#{cursor_flag}"), "1\n");
    hold_->release();  // lets the stand-in end
    tmux_->stop();
  }
}

}  // namespace
}  // namespace cw
