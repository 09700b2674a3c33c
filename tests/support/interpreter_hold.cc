/*
 * Writes a shell script that waits for a go file, and later ends the processes that ran it. Each
 * start appends its process id to a list before it polls; release() creates the go file, and end()
 * reads that list and waits for or kills what is left.
 */
#include "interpreter_hold.h"

#include <chrono>
#include <fstream>
#include <string>

#include "test_processes.h"
#include "tmux_pane.h"

namespace cw::test {
namespace fs = std::filesystem;

namespace {

// `path` as one word of a POSIX shell line.
std::string quoted(const fs::path& path) { return TmuxPane::quoted(path.string()); }

}  // namespace

InterpreterHold::InterpreterHold(const fs::path& drive_root, Options options)
    : script_(drive_root / "HOLD.COM"), go_(drive_root / "GO"), pids_(drive_root / "HOLD.PIDS") {
  // Polls every 50 ms: the deadline counts polls, so it is reached no sooner than asked.
  const long polls = options.deadline.count() * 20;
  std::ofstream script(script_);
  script << "#!/bin/sh\n";
  if (options.ignores_requests) script << "trap '' INT TERM HUP QUIT\n";
  if (!options.program_pid_file.empty())
    script << "echo $PPID > " << quoted(options.program_pid_file) << "\n";
  script << "echo $$ >> " << quoted(pids_) << "\n"
         << "polls=0\n"
         << "while [ ! -e " << quoted(go_) << " ] && [ $polls -lt " << polls << " ]; do\n"
         << "  sleep 0.05\n"
         << "  polls=$((polls + 1))\n"
         << "done\n";
  // Closing flushes the script and drops the write handle; Linux refuses to execute a file that is
  // still open for writing.
  script.close();
  fs::permissions(script_, fs::perms::owner_all);
}

void InterpreterHold::release() const { std::ofstream(go_).put('x'); }

bool InterpreterHold::hold_next() {
  const bool ended = end();
  std::error_code ec;
  fs::remove(go_, ec);
  return ended;
}

bool InterpreterHold::end() {
  release();
  return end_processes(running(), std::chrono::seconds(10));
}

std::vector<pid_t> InterpreterHold::running() const {
  std::vector<pid_t> found;
  std::ifstream in(pids_);
  for (pid_t pid = 0; in >> pid;) {
    if (process_command_line(pid).find(script_.string()) != std::string::npos) found.push_back(pid);
  }
  return found;
}

}  // namespace cw::test
