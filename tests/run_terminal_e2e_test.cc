// The program in a real terminal (a tmux pane): the cyan 40x25 screen while it runs, and
// the terminal as it was once it has ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class TerminalTest : public test::TempDrive {
 protected:
  void SetUp() override {
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    test::TempDrive::SetUp();
    socket_ = (root().parent_path() / "tmux.sock").string();
  }
  void TearDown() override {
    if (!socket_.empty()) tmux({"kill-server"});
    test::TempDrive::TearDown();
  }

  // Runs tmux with its output in a file: the tmux server keeps the descriptors it was
  // started with, so a pipe would never reach its end.
  std::string tmux(const std::vector<std::string>& args) {
    const std::string out = socket_ + ".out";
    std::string line = "tmux -S " + quoted(socket_) + " -f /dev/null";
    for (const std::string& arg : args) line += " " + quoted(arg);
    line += " </dev/null >" + quoted(out) + " 2>&1";
    if (system(line.c_str()) != 0) return "(tmux failed)";
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
  }
  std::string capture(bool with_escapes) {
    return with_escapes ? tmux({"capture-pane", "-p", "-e", "-t", "t"})
                        : tmux({"capture-pane", "-p", "-t", "t"});
  }
  // Polls the pane until `text` shows (or about 10 seconds pass).
  bool wait_for(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (capture(false).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string socket_;
};

TEST_F(TerminalTest, ShowsTheCyanScreenAndLeavesTheTerminalAsItWas) {
  // An interpreter stand-in that holds the run while the screen is looked at.
  const fs::path hold = root() / "HOLD.COM";
  std::ofstream(hold) << "#!/bin/sh\nwhile [ ! -e \"" << (root() / "GO").string()
                      << "\" ]; do sleep 0.05; done\n";
  fs::permissions(hold, fs::perms::owner_all);
  const std::string command =
      "printf 'BEFORE-MARKER\\n'; env CLEARWARDEN_DRIVE_C=" + root().string() +
      " COMSPEC=C:\\\\HOLD.COM " + test::program_path() + "; printf 'AFTER-MARKER\\n'; sleep 30";
  tmux({"new-session", "-d", "-s", "t", "-x", "80", "-y", "30", command});
  ASSERT_TRUE(wait_for("Resetting index...")) << capture(false);

  const std::string plain = capture(false);
  EXPECT_NE(plain.find("Clearwarden 1.0"), std::string::npos);
  EXPECT_EQ(plain.find("BEFORE-MARKER"), std::string::npos) << "not on the alternate screen";
  const std::string coloured = capture(true);
  EXPECT_NE(coloured.find("46m"), std::string::npos) << coloured;  // cyan background
  EXPECT_NE(coloured.find("44m"), std::string::npos) << coloured;  // the blue title bar
  // The interpreter is running: the screen is handed over with the cursor shown.
  EXPECT_EQ(tmux({"display-message", "-p", "-t", "t", "#{cursor_flag}"}), "1\n");
  EXPECT_EQ(tmux({"display-message", "-p", "-t", "t", "#{alternate_on}"}), "1\n");
  // The screen is 40 columns: nothing is drawn right of column 40.
  std::istringstream rows(plain);
  for (std::string row; std::getline(rows, row);)
    EXPECT_LE(row.find_last_not_of(' ') + 1, 40u) << row;

  std::ofstream(root() / "GO").put('x');
  ASSERT_TRUE(wait_for("AFTER-MARKER")) << capture(false);
  const std::string after = capture(false);
  EXPECT_NE(after.find("BEFORE-MARKER"), std::string::npos);
  EXPECT_EQ(after.find("Clearwarden 1.0"), std::string::npos);
  EXPECT_EQ(tmux({"display-message", "-p", "-t", "t", "#{cursor_flag}"}), "1\n");
  EXPECT_EQ(tmux({"display-message", "-p", "-t", "t", "#{alternate_on}"}), "0\n");
}

}  // namespace
}  // namespace cw
