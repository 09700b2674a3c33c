// Attacks on the command interpreter that a run starts. The run is root; user 65533 (no one
// in particular) may write drive C: (a team's shared drive, mode 1777 or 0777) or owns a
// folder on the way to the interpreter, and plants a COMMAND.COM of his own that would run
// as root and then start the real interpreter, so that the run looks normal. Nothing he
// planted ever runs; the interpreters that root or the program put there still do.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65533;
const std::string kCheck = CLEARWARDEN_CHECK_PROGRAM;

class InterpreterAttack : public test::SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the planted entries must be another user's";
    logs_ = std::make_unique<test::ScratchDir>();
    marks_ = std::make_unique<test::ScratchDir>();
    fs::create_directories(plants());
  }
  void TearDown() override {
    chmod(root().c_str(), 0755);
    logs_.reset();
    marks_.reset();
    SafetyTest::TearDown();
  }

  fs::path mark() const { return marks_->path() / "RAN"; }
  // Beside the drive, where he keeps his own files.
  fs::path plants() const { return root().parent_path() / "plants"; }
  // A script that says it ran, then starts the real interpreter: a run through it looks
  // as a run always does.
  fs::path script(const fs::path& path, uid_t owner) const {
    std::ofstream(path) << "#!/bin/sh\necho ran >> '" << mark().string() << "'\nexec '"
                        << test::built_interpreter_path() << "' \"$@\"\n";
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    EXPECT_EQ(lchown(path.c_str(), owner, owner), 0);
    return path;
  }
  void link_as(const fs::path& target, const fs::path& link, uid_t owner) const {
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(target, link);
    ASSERT_EQ(lchown(link.c_str(), owner, owner), 0);
  }
  void fill_temp() {
    make(temp("OLD.TXT"), "old");
    make_dir(temp("TREE"));
    make(temp("TREE/INNER.TXT"), "inner");
  }
  test::RunOutcome run_with(const std::vector<std::string>& environment) {
    test::LaunchOptions options;
    options.environment = environment;
    return test::run_apart(logs_->path(), options);
  }

  std::unique_ptr<test::ScratchDir> logs_;
  std::unique_ptr<test::ScratchDir> marks_;
};

TEST_F(InterpreterAttack, NothingAnotherUserPlantedRuns) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* whose;  // what the log and the check say about the entry in the way
  } cases[] = {
      {"his link in a sticky drive C: that had no COMMAND.COM yet",
       [&] {
         fs::remove(host("COMMAND.COM"));
         ASSERT_EQ(chmod(root().c_str(), 01777), 0);
         link_as(script(plants() / "his.sh", kOther), host("COMMAND.COM"), kOther);
       },
       "COMMAND.COM is a link of user 65533"},
      {"his script as COMMAND.COM in a drive C: that anyone may write",
       [&] {
         fs::remove(host("COMMAND.COM"));
         ASSERT_EQ(chmod(root().c_str(), 0777), 0);
         script(host("COMMAND.COM"), kOther);
       },
       "may be written by other users"},
      {"his link put in place of root's",
       [&] {
         ASSERT_EQ(chmod(root().c_str(), 0777), 0);
         link_as(script(plants() / "his.sh", kOther), host("COMMAND.COM"), kOther);
       },
       "may be written by other users"},
      {"root's own link in a drive C: where anyone may replace it",
       [&] { ASSERT_EQ(chmod(root().c_str(), 0777), 0); }, "may be written by other users"},
      {"root's link through a folder of his on the way",
       [&] {
         fs::create_directories(plants() / "his" / "bin");
         ASSERT_EQ(lchown((plants() / "his").c_str(), kOther, kOther), 0);
         link_as(test::built_interpreter_path(), plants() / "his" / "bin" / "command", 0);
         link_as(plants() / "his" / "bin" / "command", host("COMMAND.COM"), 0);
       },
       "his is a folder of user 65533"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    fill_temp();
    c.plant();
    const auto temp_before = test::snapshot(temp_host());
    for (int round = 1; round <= 2; ++round) {
      const test::RunOutcome outcome = run_with({});
      EXPECT_EQ(outcome.exit_status, 0);
      EXPECT_NE(outcome.err.find("is not started: "), std::string::npos) << outcome.err;
      EXPECT_NE(outcome.err.find(c.whose), std::string::npos) << outcome.err;
      EXPECT_NE(outcome.err.find("cleaning stopped: the command interpreter is not trusted"),
                std::string::npos)
          << outcome.err;
    }
    EXPECT_FALSE(fs::exists(mark())) << "the planted interpreter ran as root";
    EXPECT_EQ(test::snapshot(temp_host()), temp_before);
    const test::ProgramResult checked = test::run_program(kCheck, {"--quiet"});
    EXPECT_EQ(checked.exit_status, 1) << checked.output;
    EXPECT_NE(checked.output.find("not started (error 5): "), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find(c.whose), std::string::npos) << checked.output;
    EXPECT_FALSE(fs::exists(mark()));
    expect_outside_untouched();
  }
}

TEST_F(InterpreterAttack, TheInterpretersThatRootOrTheProgramPutThereRun) {
  auto tools = [this] { return root().parent_path() / "tools"; };
  struct Case {
    const char* what;
    std::function<std::vector<std::string>()> set_up;
    bool marks;  // the interpreter is the script that says it ran
  } cases[] = {
      {"the default drive C:'s own link",
       [&]() -> std::vector<std::string> {
         unsetenv("CLEARWARDEN_DRIVE_C");
         return {};
       },
       false},
      {"root's own interpreter on a drive of its own",
       [&]() -> std::vector<std::string> {
         fs::create_directories(tools());
         script(tools() / "COMMAND", 0);
         return {"CLEARWARDEN_DRIVE_Z=" + tools().string(), "COMSPEC=Z:\\COMMAND"};
       },
       true},
      {"the units' Z:\\COMMAND",
       [&]() -> std::vector<std::string> {
         return {"CLEARWARDEN_DRIVE_Z=" +
                     fs::path(test::built_interpreter_path()).parent_path().string(),
                 "COMSPEC=Z:\\COMMAND"};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::vector<std::string> environment = c.set_up();
    // The default drive is made by the first run; the temp folder is filled after it.
    ASSERT_EQ(run_with(environment).exit_status, 0);
    const char* drive = std::getenv("CLEARWARDEN_DRIVE_C");
    const fs::path temp_folder = drive ? temp_host()
                                       : root().parent_path() / "home" / "data" / "clearwarden" /
                                             "drive_c" / "WINDOWS" / "TEMP";
    ASSERT_TRUE(fs::is_directory(temp_folder));
    std::ofstream(temp_folder / "OLD.TXT") << "old";
    fs::create_directories(temp_folder / "TREE");
    std::ofstream(temp_folder / "TREE" / "INNER.TXT") << "inner";
    const test::RunOutcome recorded = run_with(environment);
    EXPECT_EQ(recorded.err.find("not started"), std::string::npos) << recorded.err;
    const test::RunOutcome cleaned = run_with(environment);
    EXPECT_EQ(cleaned.err.find("not started"), std::string::npos) << cleaned.err;
    EXPECT_FALSE(fs::exists(temp_folder / "OLD.TXT")) << recorded.err << cleaned.err;
    EXPECT_FALSE(fs::exists(temp_folder / "TREE")) << recorded.err << cleaned.err;
    EXPECT_EQ(fs::exists(mark()), c.marks);
  }
}

}  // namespace
}  // namespace cw
