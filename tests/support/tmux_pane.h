// A real terminal for tests: a pane of a tmux server that the test starts for itself.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace cw::test {

class TmuxPane {
 public:
  static bool installed();
  // Servers keep their sockets and command output in `folder`.
  explicit TmuxPane(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~TmuxPane() { stop(); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Starts a session "t" of `columns` x `rows` running `command` (a shell line). Every start
  // has a server of its own: the one of the start before may still be going away from its
  // socket, and a session started there may never show.
  void start(int columns, int rows, const std::string& command);
  // Runs one tmux command on the server and returns what it wrote, or "(tmux failed)".
  // Its output goes through a file: the server keeps the descriptors it was started with,
  // so a pipe would never reach its end.
  std::string run(const std::vector<std::string>& args) const;
  // The visible screen, with its colours as escape sequences when asked.
  std::string screen(bool with_escapes = false) const;
  // A pane variable, as "#{alternate_on}" gives it ("1\n").
  std::string pane(const char* format) const;
  // Polls the screen until `text` shows, 50 ms apart, at most `tries` times.
  bool wait_for(const std::string& text, int tries) const;
  // Ends the server, if one runs, and every process still in the pane's session: each has
  // 10 s to end, then it is killed. Call it before the folder goes.
  void stop();

  // `text` as one word of a POSIX shell line.
  static std::string quoted(const std::string& text);

 private:
  std::filesystem::path folder_;
  std::string socket_;
  int starts_ = 0;
  pid_t server_pid_ = 0;
  pid_t pane_session_ = 0;
};

}  // namespace cw::test
