// Processes that a test started without being their parent (in a tmux pane, or by the
// program under test): finding them and ending them, so that no test leaves one running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace cw::test {

// Whether `pid` is a process that has not ended (a zombie has).
bool process_running(pid_t pid);
// The command line of a running process, its arguments joined by spaces; empty if none.
std::string process_command_line(pid_t pid);
// Every running process of the session `session`.
std::vector<pid_t> processes_in_session(pid_t session);
// Waits up to `grace` for each of `pids` to end by itself, then kills (SIGKILL) those still
// running and waits for them to go. True when every one had ended by itself.
bool end_processes(const std::vector<pid_t>& pids, std::chrono::milliseconds grace);

}  // namespace cw::test
