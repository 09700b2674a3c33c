#include "tmux_pane.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_processes.h"

namespace cw::test {

bool TmuxPane::installed() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

void TmuxPane::start(int columns, int rows, const std::string& command) {
  stop();
  socket_ = (folder_ / ("tmux" + std::to_string(++starts_) + ".sock")).string();
  run({"new-session", "-d", "-s", "t", "-x", std::to_string(columns), "-y", std::to_string(rows),
       command});
  // The pane's command leads a session of its own: whatever it starts stays in it.
  server_pid_ = std::atoi(pane("#{pid}").c_str());
  pane_session_ = std::atoi(pane("#{pane_pid}").c_str());
}

std::string TmuxPane::run(const std::vector<std::string>& args) const {
  if (socket_.empty()) return "(tmux failed)";
  const std::string out = socket_ + ".out";
  std::string line = "tmux -S " + quoted(socket_) + " -f /dev/null";
  for (const std::string& arg : args) line += " " + quoted(arg);
  line += " </dev/null >" + quoted(out) + " 2>&1";
  if (std::system(line.c_str()) != 0) return "(tmux failed)";
  std::ifstream in(out, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string TmuxPane::screen(bool with_escapes) const {
  return with_escapes ? run({"capture-pane", "-p", "-e", "-t", "t"})
                      : run({"capture-pane", "-p", "-t", "t"});
}

std::string TmuxPane::pane(const char* format) const {
  return run({"display-message", "-p", "-t", "t", format});
}

bool TmuxPane::wait_for(const std::string& text, int tries) const {
  for (int i = 0; i < tries; ++i) {
    if (screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void TmuxPane::stop() {
  if (socket_.empty()) return;
  run({"kill-server"});
  socket_.clear();
  // The server hangs up on its panes as it goes; what the pane started may take a moment to
  // finish its step, and what ignores the hang-up is killed.
  std::vector<pid_t> left;
  if (pane_session_ > 0) left = processes_in_session(pane_session_);
  if (server_pid_ > 0) left.push_back(server_pid_);
  end_processes(left, std::chrono::seconds(10));
  server_pid_ = pane_session_ = 0;
}

std::string TmuxPane::quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

}  // namespace cw::test
