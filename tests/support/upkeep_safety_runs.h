// Runs of the built program for the attack tests that need more than run_program gives:
// standard output and standard error apart, a run started now and waited for later (to
// signal it, or to start a second one beside it), and a file size limit set before exec.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace cw::test {

struct LaunchOptions {
  // "NAME=value" strings that are added to (or replace those of) this process's environment.
  std::vector<std::string> environment;
  // RLIMIT_FSIZE for the run and its children, so that a write past it fails as on a full
  // disk; negative for none. With SIGXFSZ ignored such a write fails with EFBIG, else the
  // signal ends the writer (after a short write that stopped at the limit).
  long long file_size_limit = -1;
  bool ignore_file_size_signal = true;
  // Standard output and error to /dev/null (a file size limit would cut them too).
  bool discard_output = false;
  // RLIMIT_NOFILE for the run and its children (a unit's LimitNOFILE=); negative for none.
  long long open_files_limit = -1;
  // Arguments after the program's name: for the interpreter, "/C" and a command line.
  std::vector<std::string> arguments;
  // The user (and group of the same number) that the run is, when the test is root; negative
  // for this process's own.
  long long user = -1;
  // RLIMIT_NPROC for the run's user: processes and threads; negative for none.
  long long processes_limit = -1;
};

struct RunOutcome {
  int exit_status = -1;  // 128 + signal number when a signal ended it
  std::string out;
  std::string err;
};

inline std::string whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The built program, started at once with standard input from /dev/null and standard
// output and error into files of `scratch`; no controlling terminal is handed on.
class Launch {
 public:
  Launch(const std::filesystem::path& scratch, const LaunchOptions& options = {},
         const std::string& program = program_path()) {
    static int counter = 0;
    const std::string stem = "launch" + std::to_string(counter++);
    out_path_ = scratch / (stem + ".out");
    err_path_ = scratch / (stem + ".err");
    // Everything the child needs is made before fork: after it only exec-safe calls.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& extra : options.environment)
        if (entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1))
          replaced = true;
      if (!replaced) env.push_back(entry);
    }
    for (const std::string& extra : options.environment) env.push_back(extra);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program_copy = program;
    std::vector<std::string> arguments = options.arguments;
    std::vector<char*> argv = {program_copy.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (options.discard_output) out_path_ = err_path_ = "/dev/null";
    const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                       static_cast<rlim_t>(options.file_size_limit)};
    const rlimit processes_limit{static_cast<rlim_t>(options.processes_limit),
                                 static_cast<rlim_t>(options.processes_limit)};
    const rlimit files_limit{static_cast<rlim_t>(options.open_files_limit),
                             static_cast<rlim_t>(options.open_files_limit)};
    // Entries that the test made just before are older than any listing of this run.
    test::wait_for_next_clock_tick();
    pid_ = fork();
    if (pid_ == 0) {
      setsid();  // a session and process group of its own: kill(-pid) reaches its children
      if (options.file_size_limit >= 0) {
        struct sigaction action {};
        action.sa_handler = options.ignore_file_size_signal ? SIG_IGN : SIG_DFL;
        sigaction(SIGXFSZ, &action, nullptr);
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      if (options.open_files_limit >= 0) {
        // As a service starts: nothing open but the three standard descriptors.
        close_range(3, ~0U, 0);
        setrlimit(RLIMIT_NOFILE, &files_limit);
      }
      if (options.user >= 0 &&
          (setgid(static_cast<gid_t>(options.user)) != 0 || setgroups(0, nullptr) != 0 ||
           setuid(static_cast<uid_t>(options.user)) != 0))
        _exit(126);
      if (options.processes_limit >= 0) setrlimit(RLIMIT_NPROC, &processes_limit);
      execve(program_copy.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    ::close(in);
    ::close(out);
    ::close(err);
  }
  ~Launch() {
    if (!waited_ && pid_ > 0) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      wait();
    }
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // Sends `signal` to the program alone, or to its whole process group.
  void signal(int number, bool whole_group = false) const {
    kill(whole_group ? -pid_ : pid_, number);
  }

  // Waits until the program catches `signal` (its handler is in: the kernel lists it in
  // SigCgt), or it has ended, or `limit` passed; whether it catches it. A signal sent before
  // then meets the default action of a process still starting up (a sanitizer's runtime takes
  // a while), which no program can do anything about.
  bool wait_until_catching(int number,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && !ended()) {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      std::string line;
      while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0 &&
            (std::stoull(line.substr(7), nullptr, 16) >> (number - 1) & 1))
          return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  // Waits for the end of the run (at most `limit`); nullopt when it has not ended by then.
  std::optional<RunOutcome> wait(std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      const pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == pid_) break;
      if (got < 0 && errno != EINTR) return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waited_ = true;
    RunOutcome outcome;
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = whole_file(out_path_);
    outcome.err = whole_file(err_path_);
    return outcome;
  }

  // Whether the run has ended, without reaping it.
  bool ended() const {
    siginfo_t info{};
    info.si_pid = 0;
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// One run to its end.
inline RunOutcome run_apart(const std::filesystem::path& scratch,
                            const LaunchOptions& options = {}) {
  Launch launch(scratch, options);
  std::optional<RunOutcome> outcome = launch.wait();
  return outcome ? *outcome : RunOutcome{};
}

// The lines of `text` that standard error holds, one per element.
inline std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether `bytes` is nothing but whole CR LF lines: no CR or LF elsewhere, and the last
// line finished.
inline bool only_whole_lines(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] == '\r') {
      if (at + 1 >= bytes.size() || bytes[at + 1] != '\n') return false;
      ++at;
    } else if (bytes[at] == '\n') {
      return false;
    }
  }
  return bytes.empty() || bytes.back() == '\n';
}

// The CR LF lines of `bytes`, and the unfinished last one if there is one.
inline std::vector<std::string> crlf_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = bytes.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(bytes.substr(start, at - start));
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

}  // namespace cw::test
