// The command line: a run takes no argument, and every command line with arguments is
// answered without touching a drive.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "run/program_arguments.h"
#include "test_support.h"

extern char** environ;

namespace cw {
namespace {

namespace fs = std::filesystem;

TEST(ProgramArguments, NoArgumentStartsTheRun) { EXPECT_FALSE(answer_to_arguments({})); }

TEST(ProgramArguments, EachCommandLineGetsItsAnswer) {
  struct Case {
    std::vector<std::string_view> arguments;
    int status;
    bool usage_on_output;
    bool version_on_output;
  };
  const Case cases[] = {
      {{"--help"}, 0, true, false},
      {{"-h"}, 0, true, false},
      {{"/?"}, 0, true, false},
      {{"--version"}, 0, false, true},
      {{"help"}, 2, false, false},
      {{"-x"}, 2, false, false},
      {{"/tmp/scratch"}, 2, false, false},
      {{""}, 2, false, false},
      {{"--HELP"}, 2, false, false},
      {{"--help", "extra"}, 2, false, false},
      {{"--version", "--help"}, 2, false, false},
  };
  for (const Case& c : cases) {
    const std::string shown = c.arguments.empty() ? "" : std::string(c.arguments.front());
    const std::optional<ArgumentsAnswer> answer = answer_to_arguments(c.arguments);
    ASSERT_TRUE(answer) << shown;
    EXPECT_EQ(answer->exit_status, c.status) << shown;
    if (c.status == 0) {
      EXPECT_TRUE(answer->standard_error.empty()) << shown;
      EXPECT_EQ(answer->standard_output.starts_with("Usage: clearwarden\n"), c.usage_on_output)
          << shown;
      EXPECT_EQ(answer->standard_output == "clearwarden " CLEARWARDEN_TEST_VERSION "\n",
                c.version_on_output)
          << shown;
    } else {
      EXPECT_TRUE(answer->standard_output.empty()) << shown;
      EXPECT_TRUE(answer->standard_error.starts_with("clearwarden: ")) << shown;
      EXPECT_NE(answer->standard_error.find("Usage: clearwarden [--help | --version]\n"),
                std::string::npos)
          << shown;
    }
  }
}

TEST(ProgramArguments, UsageFitsAnEightyColumnTerminal) {
  const std::string usage = answer_to_arguments({"--help"})->standard_output;
  std::istringstream lines(usage);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_LE(count, 20);
}

// The companion command and both manual pages, where a new user looks first.
TEST(ProgramArguments, UsageNamesTheCheckAndTheManualPages) {
  const std::string usage = answer_to_arguments({"--help"})->standard_output;
  for (const char* name : {"clearwarden-check shows", "clearwarden(1)", "clearwarden-check(1)"})
    EXPECT_NE(usage.find(name), std::string::npos) << name << "\n" << usage;
}

TEST(ProgramArguments, AnUnknownArgumentIsShownWithoutItsControlBytes) {
  const std::string error = answer_to_arguments({"a\x1b[2Jb\x7f"})->standard_error;
  EXPECT_EQ(error.find('\x1b'), std::string::npos);
  EXPECT_EQ(error.find('\x7f'), std::string::npos);
  EXPECT_NE(error.find("'a?[2Jb?'"), std::string::npos) << error;
}

// The real program, with standard output and standard error kept apart.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Outcome run_program_with(const std::vector<std::string>& arguments, const fs::path& scratch,
                         const char* standard_output = nullptr) {
  const std::string out_path = standard_output ? standard_output : (scratch / "out").string();
  const std::string err_path = (scratch / "err").string();
  std::vector<std::string> words = {test::program_path()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = -1;
  Outcome outcome;
  if (posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(child, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (!standard_output) outcome.out = slurp(out_path);
  outcome.err = slurp(err_path);
  return outcome;
}

// Everything below `root`: each entry's kind, mode, size, modification time and contents
// (or link target), never following a link.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat status {};
    lstat(it->path().c_str(), &status);
    std::string facts = std::to_string(status.st_mode) + " " + std::to_string(status.st_size) +
                        " " + std::to_string(status.st_mtim.tv_sec) + "." +
                        std::to_string(status.st_mtim.tv_nsec);
    if (S_ISLNK(status.st_mode))
      facts += " -> " + fs::read_symlink(it->path(), ec).string();
    else if (S_ISREG(status.st_mode))
      facts += " " + slurp(it->path());
    entries[fs::relative(it->path(), root).string()] = facts;
  }
  return entries;
}

class ProgramArgumentsRun : public test::TempDrive {
 protected:
  void SetUp() override {
    test::TempDrive::SetUp();
    fs::create_symlink(test::built_interpreter_path(), host("COMMAND.COM"));
    write_file("CLWARDEN.DIR", "C:\\WINDOWS\\TEMP\r\n");
    write_file("WINDOWS/TEMP/OLD.TXT", "recorded by the last run");
    write_index("OLD.TXT\r\n");
    outputs_ = root().parent_path() / "outputs";
    fs::create_directories(outputs_);
  }
  fs::path outputs_;
};

TEST_F(ProgramArgumentsRun, ACommandLineWithArgumentsTouchesNothing) {
  const std::map<std::string, std::string> before = snapshot(root());
  ASSERT_EQ(before.count("WINDOWS/TEMP/OLD.TXT"), 1u);
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {{"--help"}, 0},        {{"-h"}, 0},           {{"/?"}, 0},
      {{"--version"}, 0},     {{"help"}, 2},         {{"-x"}, 2},
      {{root().string()}, 2}, {{"--help", "-x"}, 2},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_program_with(c.arguments, outputs_);
    EXPECT_EQ(outcome.status, c.status) << c.arguments.front();
    EXPECT_EQ(outcome.out.empty(), c.status != 0) << c.arguments.front() << outcome.out;
    EXPECT_EQ(outcome.err.empty(), c.status == 0) << c.arguments.front() << outcome.err;
    EXPECT_EQ(outcome.out.find("Setting up..."), std::string::npos) << c.arguments.front();
    EXPECT_EQ(snapshot(root()), before) << c.arguments.front();
  }
  EXPECT_EQ(run_program_with({"--version"}, outputs_).out,
            "clearwarden " CLEARWARDEN_TEST_VERSION "\n");
  // Without an argument the same drive is worked on: the check above can see a change.
  EXPECT_EQ(run_program_with({}, outputs_).status, 0);
  EXPECT_NE(snapshot(root()), before);
  EXPECT_FALSE(exists("WINDOWS/TEMP/OLD.TXT"));
}

TEST_F(ProgramArgumentsRun, AnArgumentNeverSetsUpTheDefaultDrive) {
  unsetenv("CLEARWARDEN_DRIVE_C");
  const fs::path data_home = root().parent_path() / "xdg";
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  for (const char* argument : {"--help", "--version", "-x"}) run_program_with({argument}, outputs_);
  EXPECT_FALSE(fs::exists(data_home));
  run_program_with({}, outputs_);
  EXPECT_TRUE(fs::exists(data_home / "clearwarden" / "drive_c" / "WINDOWS" / "TEMP"));
}

TEST_F(ProgramArgumentsRun, AUsageTextThatCannotBeWrittenIsNotASuccess) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const Outcome outcome = run_program_with({"--help"}, outputs_, "/dev/full");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("cannot write"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace cw
