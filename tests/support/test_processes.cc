/*
 * Reads process states from /proc, since these processes need not be children of the test and
 * waitpid() cannot serve. stat_fields() parses the state line that process_running() and
 * processes_in_session() judge by, and end_processes() polls through wait_until_ended(), kills
 * what outlasts the grace and polls again.
 */
#include "test_processes.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace cw::test {
namespace fs = std::filesystem;

namespace {

// The fields of /proc/PID/stat after the command name: state, parent, group, session, ...
// Empty when the process is gone.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  // The command name may itself hold blanks and parentheses, so the fields are counted from the
  // last ')': "7 (a) b) S 1 7 7" gives S, 1, 7, 7.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return {};
  std::istringstream rest(line.substr(name_end + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

bool any_running(const std::vector<pid_t>& pids) {
  for (const pid_t pid : pids)
    if (process_running(pid)) return true;
  return false;
}

// Waits up to `limit` for every one of `pids` to have ended; true if they did.
bool wait_until_ended(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (any_running(pids)) {
    // Checked after a look at the processes, so a limit of zero still finds that they have already
    // ended.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

bool process_running(pid_t pid) {
  const std::vector<std::string> fields = stat_fields(pid);
  return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

std::string process_command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string line;
  for (std::string arg; std::getline(in, arg, '\0');) line += (line.empty() ? "" : " ") + arg;
  return process_running(pid) ? line : std::string();
}

std::vector<pid_t> processes_in_session(pid_t session) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names are process ids; this passes over entries such as "self" and keeps
    // stol() from throwing on them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const std::vector<std::string> fields = stat_fields(pid);
    if (fields.size() > 3 && fields[0] != "Z" && fields[3] == std::to_string(session))
      found.push_back(pid);
  }
  return found;
}

bool end_processes(const std::vector<pid_t>& pids, std::chrono::milliseconds grace) {
  if (wait_until_ended(pids, grace)) return true;
  for (const pid_t pid : pids)
    if (process_running(pid)) kill(pid, SIGKILL);
  // The result is dropped: a process that outlasted the grace makes the answer false, however soon
  // it goes now.
  wait_until_ended(pids, std::chrono::seconds(10));
  return false;
}

}  // namespace cw::test
