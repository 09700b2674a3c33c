// A drive mapped onto one of the system's own folders is refused by the run and the check
// alike. Each case runs in a private mount namespace in which a scratch folder is bound over
// the real folder, so that a guard that failed could only ever delete scratch files.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

extern char** environ;

namespace cw {
namespace {

namespace fs = std::filesystem;

struct Namespaced {
  int exit_status = -1;
  std::string output;
};

// Runs `program` with `arguments` and `environment` added, in a mount namespace of its own
// where `scratch` is bound over `folder`; standard output and error into `log`.
Namespaced run_with_folder_bound(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment,
                                 const fs::path& scratch, const std::string& folder,
                                 const fs::path& log) {
  test::wait_for_next_clock_tick();  // entries made just before stay no newcomers
  const pid_t child = fork();
  if (child == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(120);
    if (unshare(CLONE_NEWNS) != 0) _exit(121);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(122);
    if (mount(scratch.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(123);
    std::vector<std::string> strings = environment;
    for (char** entry = environ; *entry; ++entry) strings.emplace_back(*entry);
    std::vector<char*> env, argv{const_cast<char*>(program.c_str())};
    for (std::string& s : strings) env.push_back(s.data());
    env.push_back(nullptr);
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execve(program.c_str(), argv.data(), env.data());
    _exit(124);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), test::whole_file(log)};
}

class SystemFolderGuard : public test::SafetyTest {};

TEST_F(SystemFolderGuard, ADriveOnASystemFolderIsRefusedByTheRunAndTheCheck) {
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root here";
  test::ScratchDir logs;
  write_file("CLWARDEN.DIR", "T:\\\r\n");
  int tried = 0;
  for (const char* folder : {"/srv", "/opt", "/var/lib", "/root", "/var/cache"}) {
    if (!fs::is_directory(folder) || fs::is_symlink(folder)) continue;
    SCOPED_TRACE(folder);
    test::ScratchDir scratch;
    put(scratch.path() / "SCRATCH.TXT", "scratch", 0644);
    fs::create_directories(scratch.path() / "SUB");
    put(scratch.path() / "SUB" / "INNER.TXT", "inner", 0644);
    const std::vector<std::string> environment{std::string("CLEARWARDEN_DRIVE_T=") + folder};
    for (int run = 0; run < 2; ++run) {
      const Namespaced result = run_with_folder_bound(test::program_path(), {}, environment,
                                                      scratch.path(), folder, logs.path() / "log");
      ASSERT_EQ(result.exit_status, 0) << result.output;
      EXPECT_NE(
          result.output.find(std::string("it is ") + folder + ", one of the system's own folders"),
          std::string::npos)
          << result.output;
    }
    EXPECT_TRUE(fs::exists(scratch.path() / "SCRATCH.TXT"));
    EXPECT_TRUE(fs::exists(scratch.path() / "SUB" / "INNER.TXT"));
    EXPECT_FALSE(exists("CLWARDEN.IDX")) << "nothing is recorded for a refused folder";
    const Namespaced check =
        run_with_folder_bound(CLEARWARDEN_CHECK_PROGRAM, {"--quiet", "--before-run"}, environment,
                              scratch.path(), folder, logs.path() / "check");
    EXPECT_NE(check.exit_status, 0) << check.output;
    EXPECT_NE(check.output.find("one of the system's own folders"), std::string::npos)
        << check.output;
    ++tried;
  }
  EXPECT_GT(tried, 0) << "none of the system's folders is there to try";
  // A folder below one of them is fine: the same bound scratch, one level down.
  if (fs::is_directory("/srv") && !fs::is_symlink("/srv")) {
    test::ScratchDir scratch;
    fs::create_directories(scratch.path() / "scratch");
    put(scratch.path() / "scratch" / "OLD.TXT", "old", 0644);
    const std::vector<std::string> environment{"CLEARWARDEN_DRIVE_T=/srv/scratch"};
    for (int run = 0; run < 2; ++run)
      ASSERT_EQ(run_with_folder_bound(test::program_path(), {}, environment, scratch.path(), "/srv",
                                      logs.path() / "log")
                    .exit_status,
                0);
    EXPECT_FALSE(fs::exists(scratch.path() / "scratch" / "OLD.TXT"));
  }
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
