// The program in a real terminal (a tmux pane): the cyan 40x25 screen while it runs, and
// the terminal as it was once it has ended.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "drives/drive_map.h"
#include "interpreter_hold.h"
#include "safety/drive_lock.h"
#include "test_support.h"
#include "tmux_pane.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class TerminalTest : public test::TempDrive {
 protected:
  void SetUp() override {
    if (!test::TmuxPane::installed()) GTEST_SKIP() << "tmux is not installed";
    test::TempDrive::SetUp();
    tmux_ = std::make_unique<test::TmuxPane>(root().parent_path());
  }
  void TearDown() override {
    // The stand-ins first: a run they hold ends only once they have.
    if (hold_) {
      EXPECT_TRUE(hold_->end()) << "an interpreter stand-in had to be killed";
    }
    if (tmux_) tmux_->stop();
    test::TempDrive::TearDown();
  }

  std::string capture(bool with_escapes) { return tmux_->screen(with_escapes); }
  // Waits up to 30 s: on a loaded machine a run in a pane can take a while to show.
  bool wait_for(const std::string& text) { return tmux_->wait_for(text, 600); }

  std::unique_ptr<test::TmuxPane> tmux_;
  // An interpreter stand-in that holds the run while the screen is looked at.
  std::unique_ptr<test::InterpreterHold> hold_;
};

TEST_F(TerminalTest, ShowsTheCyanScreenAndLeavesTheTerminalAsItWas) {
  hold_ = std::make_unique<test::InterpreterHold>(root());
  const std::string command =
      "printf 'BEFORE-MARKER\\n'; env CLEARWARDEN_DRIVE_C=" + root().string() +
      " COMSPEC=C:\\\\HOLD.COM " + test::program_path() + "; printf 'AFTER-MARKER\\n'; sleep 30";
  tmux_->start(80, 30, command);
  ASSERT_TRUE(wait_for("Resetting index...")) << capture(false);

  const std::string plain = capture(false);
  EXPECT_NE(plain.find("Clearwarden 1.0"), std::string::npos);
  EXPECT_EQ(plain.find("BEFORE-MARKER"), std::string::npos) << "not on the alternate screen";
  const std::string coloured = capture(true);
  EXPECT_NE(coloured.find("46m"), std::string::npos) << coloured;  // cyan background
  EXPECT_NE(coloured.find("44m"), std::string::npos) << coloured;  // the blue title bar
  // The interpreter is running: the screen is handed over with the cursor shown.
  EXPECT_EQ(tmux_->pane("#{cursor_flag}"), "1\n");
  EXPECT_EQ(tmux_->pane("#{alternate_on}"), "1\n");
  // The screen is 40 columns: nothing is drawn right of column 40.
  std::istringstream rows(plain);
  for (std::string row; std::getline(rows, row);)
    EXPECT_LE(row.find_last_not_of(' ') + 1, 40u) << row;

  hold_->release();
  ASSERT_TRUE(wait_for("AFTER-MARKER")) << capture(false);
  const std::string after = capture(false);
  EXPECT_NE(after.find("BEFORE-MARKER"), std::string::npos);
  EXPECT_EQ(after.find("Clearwarden 1.0"), std::string::npos);
  EXPECT_EQ(tmux_->pane("#{cursor_flag}"), "1\n");
  EXPECT_EQ(tmux_->pane("#{alternate_on}"), "0\n");
}

// On the common 80x24 terminal, once the screen is given back: the summary and the lines
// that stopped or held back cleaning, and no line per entry.
TEST_F(TerminalTest, TheSummaryAndTheErrorsShowOnceTheScreenIsGivenBack) {
  fs::create_symlink(test::built_interpreter_path(), root() / "COMMAND.COM");
  std::ofstream(root() / "WINDOWS/TEMP/A.BIN") << std::string(12288, 'a');
  std::ofstream(root() / "WINDOWS/TEMP/B.BIN") << std::string(1024, 'b');
  ASSERT_EQ(test::run_program(test::program_path(), {}).exit_status, 0);  // records both
  // Freed is the blocks that the two files take.
  std::uint64_t blocks = 0;
  for (const char* name : {"A.BIN", "B.BIN"}) {
    struct stat st {};
    ASSERT_EQ(lstat((root() / "WINDOWS/TEMP" / name).c_str(), &st), 0);
    blocks += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  char freed[32];
  std::snprintf(freed, sizeof freed, "%.1f KiB", static_cast<double>(blocks) / 1024.0);
  struct Case {
    const char* settings;
    std::vector<std::string> shown;
  } cases[] = {
      {"C:\\WINDOWS\\TEMP\r\n",
       {"clearwarden: summary: deleted 2 files and 0 trees (" + std::string(freed) +
        " freed); kept 0; 0 entries recorded for the next run; cleaning done"}},
      {"T:\\\r\n",
       {"clearwarden: drive T: is not mapped: set CLEARWARDEN_DRIVE_T to the folder it stands for",
        "clearwarden: the temp folder T:\\ could not be found when the run began; nothing is "
        "deleted this run",
        "clearwarden: summary: deleted 0 files and 0 trees (0 B freed); kept 0; 0 entries "
        "recorded for the next run; cleaning stopped: the configuration names no folder that can "
        "be cleaned"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    std::ofstream(root() / "CLWARDEN.DIR", std::ios::binary) << c.settings;
    test::wait_for_next_clock_tick();
    tmux_->start(80, 24,
                 "printf 'BEFORE-MARKER\\n'; env -u NO_COLOR -u CLEARWARDEN_LOG_LEVEL "
                 "TERM=xterm-256color CLEARWARDEN_DRIVE_C=" +
                     root().string() + " " + test::program_path() +
                     "; printf 'AFTER-MARKER\\n'; sleep 30");
    ASSERT_TRUE(wait_for("AFTER-MARKER")) << capture(false);
    EXPECT_EQ(tmux_->pane("#{alternate_on}"), "0\n");
    // -J: a long line that wrapped onto the next rows comes back as one.
    const std::string shown = tmux_->run({"capture-pane", "-p", "-J", "-t", "t"});
    const std::size_t before = shown.find("BEFORE-MARKER\n");
    const std::size_t after = shown.find("AFTER-MARKER");
    ASSERT_TRUE(before != std::string::npos && after != std::string::npos) << shown;
    std::string expected;
    for (const std::string& line : c.shown) expected += line + "\n";
    EXPECT_EQ(shown.substr(before + 14, after - before - 14), expected) << shown;
  }
}

// The run on terminals of several sizes and kinds. Each case starts its program only once
// the pane's output is being logged, so that every byte it sends can be looked at.
struct TerminalCase {
  int columns;
  int rows;
  const char* term;  // null: TERM unset
  bool no_color;
};

std::string describe(const TerminalCase& c) {
  return std::to_string(c.columns) + "x" + std::to_string(c.rows) +
         " TERM=" + (c.term ? c.term : "(unset)") + (c.no_color ? " NO_COLOR=1" : "");
}

// Every SGR parameter in `bytes` that sets a colour (30-49, 90-107).
std::vector<int> colour_parameters(const std::string& bytes) {
  std::vector<int> found;
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < bytes.size() &&
           (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';'))
      ++end;
    if (end >= bytes.size() || bytes[end] != 'm') continue;
    std::istringstream list(bytes.substr(at + 2, end - at - 2));
    for (std::string number; std::getline(list, number, ';');) {
      const int value = number.empty() ? 0 : std::stoi(number);
      if ((value >= 30 && value <= 49) || (value >= 90 && value <= 107)) found.push_back(value);
    }
  }
  return found;
}

class TerminalKindsTest : public TerminalTest {
 protected:
  // One run at a time on drive C:: the run of the case before may still be ending (after
  // its pane was closed) on a slow machine, and a run that found it there would do nothing.
  void wait_until_no_run_holds_drive_c() {
    const DriveMap drives = DriveMap::from_environment();
    for (int i = 0; i < 600; ++i) {
      if (DriveLock::take(drives, 'C').state() != DriveLock::State::kBusy) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Starts `program_line` in a pane of the case's size and kind, logging what it sends.
  void start(const TerminalCase& c, const std::string& program_line) {
    wait_until_no_run_holds_drive_c();
    log_ = root().parent_path() / "pane.log";
    const fs::path go = root().parent_path() / "START";
    // env takes its -u options before its assignments.
    std::string environment = c.term ? "" : "-u TERM ";
    environment += c.no_color ? "" : "-u NO_COLOR ";
    if (c.term) environment += std::string("TERM=") + c.term + " ";
    if (c.no_color) environment += "NO_COLOR=1 ";
    // The pane waits for START at most 1,500 polls (30 s or more), as every stand-in has a
    // deadline.
    const std::string command = "polls=0; while [ ! -e '" + go.string() +
                                "' ] && [ $polls -lt 1500 ]; do sleep 0.02; polls=$((polls + 1)); "
                                "done; printf 'BEFORE-MARKER\\n'; env " +
                                environment + program_line + "; printf 'AFTER-MARKER\\n'; sleep 30";
    tmux_->start(c.columns, c.rows, command);
    tmux_->run({"pipe-pane", "-o", "-t", "t", "cat >> " + test::TmuxPane::quoted(log_.string())});
    std::ofstream(go).put('x');
  }
  std::string pane(const char* format) { return tmux_->pane(format); }
  std::string logged() const {
    std::ifstream in(log_, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::string run_line() const {
    return "CLEARWARDEN_DRIVE_C=" + root().string() + " COMSPEC=C:\\\\HOLD.COM " +
           test::program_path();
  }
  void hold_the_interpreter() { hold_ = std::make_unique<test::InterpreterHold>(root()); }
  void release_the_interpreter() { hold_->release(); }

  fs::path log_;
};

TEST_F(TerminalKindsTest, EachTerminalShowsTheRunAndComesBackAsItWas) {
  const TerminalCase cases[] = {
      {80, 24, "xterm-256color", false}, {40, 25, "xterm-256color", false},
      {30, 20, "xterm-256color", false}, {200, 60, "xterm-256color", false},
      {80, 24, "xterm-256color", true},  {80, 24, "dumb", false},
      {80, 24, nullptr, false},
  };
  hold_the_interpreter();
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(describe(c));
    // The stand-in of the case before has ended; this case's waits again.
    EXPECT_TRUE(hold_->hold_next()) << "an interpreter stand-in had to be killed";
    std::error_code ec;
    fs::remove(root().parent_path() / "START", ec);
    fs::remove(root().parent_path() / "pane.log", ec);
    start(c, run_line());
    ASSERT_TRUE(wait_for("Resetting index...")) << capture(false);
    const bool draws = c.term != nullptr && std::string(c.term) != "dumb";
    const std::string plain = capture(false);
    EXPECT_NE(plain.find("Clearwarden 1.0"), std::string::npos) << plain;
    EXPECT_EQ(pane("#{alternate_on}"), draws ? "1\n" : "0\n");
    if (draws) {
      EXPECT_EQ(plain.find("BEFORE-MARKER"), std::string::npos) << "not on the alternate screen";
      EXPECT_NE(plain.find("Resetting index..."), std::string::npos);
      // The interpreter runs: the screen is handed over with the cursor shown.
      EXPECT_EQ(pane("#{cursor_flag}"), "1\n");
      std::istringstream rows(plain);
      for (std::string row; std::getline(rows, row);)
        EXPECT_LE(row.find_last_not_of(' ') + 1, 40u) << row;
      const std::string coloured = capture(true);
      EXPECT_EQ(coloured.find("46m") != std::string::npos, !c.no_color) << coloured;
    } else {
      // Plain lines after what was there before, one per line of the screen.
      const std::size_t before = plain.find("BEFORE-MARKER\n");
      ASSERT_NE(before, std::string::npos) << plain;
      EXPECT_NE(plain.find("Setting up...\nReading index...\n", before), std::string::npos)
          << plain;
    }

    release_the_interpreter();
    ASSERT_TRUE(wait_for("AFTER-MARKER")) << capture(false);
    const std::string after = capture(false);
    EXPECT_NE(after.find("BEFORE-MARKER"), std::string::npos);
    if (draws) {
      EXPECT_EQ(after.find("Clearwarden 1.0"), std::string::npos);
    }
    EXPECT_EQ(pane("#{cursor_flag}"), "1\n");
    EXPECT_EQ(pane("#{alternate_on}"), "0\n");
    const std::string bytes = logged();
    EXPECT_NE(bytes.find("AFTER-MARKER"), std::string::npos) << "the log is complete";
    if (!draws) {
      EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << "no escape sequence";
    }
    EXPECT_EQ(colour_parameters(bytes).empty(), !draws || c.no_color);
    tmux_->stop();
  }
}

TEST_F(TerminalKindsTest, TheFatalScreenAndItsKeyWaitShowOnAnEightyByTwentyFourTerminal) {
  // The index names a file of the temp folder that is a hard link to the index itself:
  // deleting it while the index is open for reading is a failure that is not tolerated.
  fs::create_symlink(test::built_interpreter_path(), host("COMMAND.COM"));
  fs::create_directories(host("WINDOWS/TEMP"));
  write_index("X.IDX\r\n");
  fs::create_hard_link(host("CLWARDEN.IDX"), host("WINDOWS/TEMP/X.IDX"));
  const std::string line = "CLEARWARDEN_DRIVE_C=" + root().string() + " " + test::program_path();
  for (const char* term : {"xterm-256color", "dumb"}) {
    SCOPED_TRACE(term);
    std::error_code ec;
    fs::remove(root().parent_path() / "START", ec);
    fs::remove(root().parent_path() / "pane.log", ec);
    const std::string index = read_file("CLWARDEN.IDX");
    start({80, 24, term, false}, line);
    ASSERT_TRUE(wait_for("I gotta get outta here!")) << capture(false);
    const std::string plain = capture(false);
    EXPECT_NE(plain.find("Something has gone terribly awry!"), std::string::npos) << plain;
    // It waits for a key: the run has not ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(capture(false).find("AFTER-MARKER"), std::string::npos);
    tmux_->run({"send-keys", "-t", "t", "x"});
    ASSERT_TRUE(wait_for("AFTER-MARKER")) << capture(false);
    EXPECT_EQ(pane("#{alternate_on}"), "0\n");
    EXPECT_EQ(pane("#{cursor_flag}"), "1\n");
    tmux_->stop();
    ASSERT_EQ(read_file("CLWARDEN.IDX"), index);
  }
}

}  // namespace
}  // namespace cw
