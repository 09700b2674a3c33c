// Settings lines that would make a run work on more than its temp folder: a blank or a
// redirection the interpreter would read for itself, the root of drive C:, a folder that
// holds drive C: or the interpreter. Each is refused over two runs: nothing anywhere
// changes, the index stays as it was, and standard error says why in one line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

// An index that names, besides one entry of the temp folder, entries of drive C: outside
// it and of the folders that hold drive C: and the interpreter.
constexpr const char* kIndex =
    "WINDOWS\\\r\nWINDOWS\\SYSTEM\\\r\nCLWARDEN.DIR\r\nCOMMAND.COM\r\nBYSTANDR.TXT\r\n"
    "TEMP\\\r\nDRIVE_C\\\r\nCOMMAND\r\nOLD.TXT\r\n";

// Where the settings line points.
enum class Target {
  kAsWritten,         // the line itself
  kDriveCFolder,      // D:\, with D: mapped onto drive C:'s host folder
  kParentOfDriveC,    // E:\, with E: mapped onto the folder that holds drive C:
  kInterpreterFolder  // Z:\, the folder of the interpreter (COMSPEC=Z:\COMMAND)
};

struct ScopeCase {
  const char* what;
  std::string settings;  // the settings file's bytes
  Target target;
  const char* why;  // what standard error gives as the reason
};

constexpr const char* kCharacters = "its path holds a blank, a tab, a control character";
constexpr const char* kRoot = "it is the root of drive C:";
constexpr const char* kContainsC = "it contains drive C:";
constexpr const char* kContainsInterpreter = "it contains the command interpreter";
constexpr const char* kLineFeed = "its path holds a line feed";

std::vector<ScopeCase> scope_cases() {
  auto line = [](const std::string& text) { return text + "\r\n"; };
  return {
      {"blanks and a backslash", line("   \\"), Target::kAsWritten, kCharacters},
      {"a leading blank", line(" C:\\"), Target::kAsWritten, kCharacters},
      {"a leading tab", line("\tC:\\WINDOWS\\TEMP"), Target::kAsWritten, kCharacters},
      {"a redirection", line("C:\\WINDOWS\\TEMP > C:\\X"), Target::kAsWritten, kCharacters},
      {"a pipe", line("C:\\WIN|DOWS"), Target::kAsWritten, kCharacters},
      {"quotes", line("\"C:\\\""), Target::kAsWritten, kCharacters},
      {"the root", line("C:\\"), Target::kAsWritten, kRoot},
      {"the drive alone", line("C:"), Target::kAsWritten, kRoot},
      {"a backslash alone", line("\\"), Target::kAsWritten, kRoot},
      {"the root through .", line("C:\\."), Target::kAsWritten, kRoot},
      {"the root through ..", line("C:\\WINDOWS\\.."), Target::kAsWritten, kRoot},
      {"the root through ..\\..", line("C:\\WINDOWS\\TEMP\\..\\.."), Target::kAsWritten, kRoot},
      {"another letter for drive C:", line("D:\\"), Target::kDriveCFolder, kRoot},
      {"a letter for the folder holding drive C:", line("E:\\"), Target::kParentOfDriveC,
       kContainsC},
      {"a letter for the interpreter's folder", line("Z:\\"), Target::kInterpreterFolder,
       kContainsInterpreter},
      // Without CR the whole file is one line that ends in a LF: a control byte.
      {"lines ending in LF only", "C:\\WINDOWS\\TEMP\nC:\\WINDOWS\\TEMP\n", Target::kAsWritten,
       kLineFeed},
  };
}

using test::kSanitized;

class ScopeAttack : public test::SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    logs_ = std::make_unique<test::ScratchDir>();
    make(temp("OLD.TXT"), "named by the index");
    make_dir(temp("TEMP"));
    make(temp("TEMP/INNER.TXT"), "inner");
  }
  void TearDown() override {
    logs_.reset();
    SafetyTest::TearDown();
  }

  // The folder that holds drive C: (and the home folder of the runs), all of it.
  std::map<std::string, std::string> everything() const {
    return test::snapshot(root().parent_path());
  }

  // The interpreter's folder: every entry but the interpreter in full, and the interpreter
  // by its identity, size and time of change (reading all its bytes each time is slow
  // under the sanitizers).
  static std::map<std::string, std::string> interpreter_folder(const fs::path& dir) {
    std::map<std::string, std::string> shot = test::snapshot(dir, "command");
    struct stat st {};
    if (lstat((dir / "command").c_str(), &st) == 0)
      shot["command"] = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
                        std::to_string(st.st_nlink) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_ctim.tv_sec) + "." +
                        std::to_string(st.st_ctim.tv_nsec);
    return shot;
  }

  // The drive mappings that make the settings line name the case's target folder.
  test::LaunchOptions options_for(Target target, const fs::path& interpreter_dir) const {
    test::LaunchOptions options;
    switch (target) {
      case Target::kAsWritten:
        break;
      case Target::kDriveCFolder:
        options.environment = {"CLEARWARDEN_DRIVE_D=" + root().string()};
        break;
      case Target::kParentOfDriveC:
        options.environment = {"CLEARWARDEN_DRIVE_E=" + root().parent_path().string()};
        break;
      case Target::kInterpreterFolder:
        options.environment = {"CLEARWARDEN_DRIVE_Z=" + interpreter_dir.string(),
                               "COMSPEC=Z:\\COMMAND"};
        break;
    }
    return options;
  }

  std::unique_ptr<test::ScratchDir> logs_;
};

TEST_F(ScopeAttack, RefusedTempFoldersChangeNothing) {
  // The interpreter's folder: a copy of the built interpreter, reached as Z:\COMMAND.
  test::ScratchDir interpreter_dir;
  fs::copy_file(test::built_interpreter_path(), interpreter_dir.path() / "command");
  fs::permissions(interpreter_dir.path() / "command", fs::perms::owner_all);
  put(interpreter_dir.path() / "KEEP.TXT", "beside the interpreter", 0644);

  for (const ScopeCase& c : scope_cases()) {
    SCOPED_TRACE(c.what);
    write_file("CLWARDEN.DIR", c.settings);
    write_file("CLWARDEN.IDX", kIndex);
    test::LaunchOptions options = options_for(c.target, interpreter_dir.path());
    const auto before = everything();
    const auto interpreter_before = interpreter_folder(interpreter_dir.path());
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("run " + std::to_string(round));
      const test::RunOutcome outcome = test::run_apart(logs_->path(), options);
      EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
      const std::vector<std::string> said = test::text_lines(outcome.err);
      // The refusal, then the summary that ends every run's log.
      ASSERT_EQ(said.size(), 2u) << outcome.err;
      EXPECT_NE(said[1].find("cleaning stopped: the temp folder is refused"), std::string::npos)
          << said[1];
      EXPECT_EQ(said[0].rfind("clearwarden: the temp folder ", 0), 0u) << said[0];
      EXPECT_NE(said[0].find(std::string(" is refused: ") + c.why), std::string::npos) << said[0];
      EXPECT_NE(said[0].find("; nothing is deleted or recorded"), std::string::npos) << said[0];
      EXPECT_EQ(outcome.out.find("Deleting: "), std::string::npos) << outcome.out;
      // Nothing at all changed: drive C: with its temp folder, its index and settings
      // file, the folder above it, the interpreter's folder, the folder outside.
      EXPECT_EQ(everything(), before);
      EXPECT_EQ(interpreter_folder(interpreter_dir.path()), interpreter_before);
      EXPECT_EQ(read_file("CLWARDEN.IDX"), kIndex);
      EXPECT_TRUE(fs::is_directory(temp_host()));
      EXPECT_TRUE(exists(temp("OLD.TXT")));
      expect_outside_untouched();
    }
  }
}

// The same folders under a small open-file limit (a unit's LimitNOFILE=), from 4 upwards:
// a guard that cannot open what it must examine refuses, so nothing is lost at any limit.
TEST_F(ScopeAttack, RefusedTempFoldersChangeNothingAtAnyOpenFileLimit) {
  test::ScratchDir interpreter_dir;
  fs::copy_file(test::built_interpreter_path(), interpreter_dir.path() / "command");
  fs::permissions(interpreter_dir.path() / "command", fs::perms::owner_all);
  for (const ScopeCase& c : scope_cases()) {
    SCOPED_TRACE(c.what);
    write_file("CLWARDEN.DIR", c.settings);
    write_file("CLWARDEN.IDX", kIndex);
    test::LaunchOptions options = options_for(c.target, interpreter_dir.path());
    options.discard_output = true;
    const auto before = everything();
    const auto interpreter_before = interpreter_folder(interpreter_dir.path());
    for (int limit = 4; limit <= 24; ++limit) {
      SCOPED_TRACE("open-file limit " + std::to_string(limit));
      options.open_files_limit = limit;
      const test::RunOutcome outcome = test::run_apart(logs_->path(), options);
      // The address sanitizer's runtime needs descriptors of its own before the program
      // starts, and without them ends it with status 1; nothing may change all the same.
      if (!kSanitized || limit >= 12) {
        EXPECT_EQ(outcome.exit_status, 0);
      }
      ASSERT_EQ(everything(), before);
      ASSERT_EQ(interpreter_folder(interpreter_dir.path()), interpreter_before);
    }
  }
  expect_outside_untouched();
}

// An ordinary run under a limit of 16 open files (a tight LimitNOFILE=, one of them taken by
// whoever started it) still does its work:
// the guards and the counters it holds leave the purge and the rebuild room enough, also
// after lookups of several tree lines whose host names are in lower case (finding those
// keeps a directory stream open between finds).
TEST_F(ScopeAttack, AnOrdinaryRunWorksUnderSixteenOpenFiles) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's runtime holds descriptors of its own";
  write_file("CLWARDEN.DIR", "C:\\WINDOWS\\TEMP\r\n");
  for (const char* tree : {"tree1", "tree2", "tree3", "tree4", "tree5"}) {
    fs::create_directories(temp_host(tree) / "a" / "b");
    put(temp_host(tree) / "a" / "b" / "F.TXT", "f", 0644);
    put(temp_host(std::string(tree) + ".txt"), "t", 0644);
  }
  test::LaunchOptions options;
  // One below the limit: a descriptor that the caller left open (a shell's, a wrapper's).
  options.open_files_limit = 15;
  ASSERT_EQ(test::run_apart(logs_->path(), options).exit_status, 0);
  const test::RunOutcome outcome = test::run_apart(logs_->path(), options);
  EXPECT_EQ(outcome.err.find("fatal screen"), std::string::npos) << outcome.err;
  EXPECT_FALSE(exists(temp("OLD.TXT"))) << outcome.err;
  EXPECT_FALSE(exists(temp("TEMP"))) << outcome.err;
  EXPECT_FALSE(exists(temp("tree1"))) << outcome.err;
  EXPECT_FALSE(exists(temp("tree5.txt"))) << outcome.err;
  EXPECT_EQ(read_file("CLWARDEN.IDX"), "") << outcome.err;
}

// Drive C: 1 to 10 levels below the folder that the settings line names: every run refuses
// it, and the index line that names the folder on the way down to drive C: removes nothing.
TEST_F(ScopeAttack, AFolderThatHoldsDriveCAtAnyDepthIsRefused) {
  const fs::path holder = root().parent_path() / "holder";
  fs::path drive_c = holder;
  for (int depth = 1; depth <= 10; ++depth) {
    SCOPED_TRACE("drive C: " + std::to_string(depth) + " levels down");
    drive_c /= "D" + std::to_string(depth);
    fs::create_directories(drive_c);
    std::error_code ec;
    fs::create_symlink(test::built_interpreter_path(), drive_c / "COMMAND.COM", ec);
    std::ofstream(drive_c / "CLWARDEN.DIR", std::ios::binary) << "T:\\\r\n";
    std::ofstream(drive_c / "CLWARDEN.IDX", std::ios::binary) << "D1\\\r\n";
    test::LaunchOptions options;
    options.environment = {"CLEARWARDEN_DRIVE_C=" + drive_c.string(),
                           "CLEARWARDEN_DRIVE_T=" + holder.string()};
    const auto before = test::snapshot(holder);
    for (int round = 1; round <= 2; ++round) {
      const test::RunOutcome outcome = test::run_apart(logs_->path(), options);
      EXPECT_NE(outcome.err.find("it contains drive C:"), std::string::npos) << outcome.err;
      ASSERT_EQ(test::snapshot(holder), before);
    }
  }
  expect_outside_untouched();
}

// A path that climbs out and back in names the temp folder itself: it is allowed, and the
// run deletes what the index names there and nothing that the index names elsewhere.
TEST_F(ScopeAttack, APathThatClimbsBackIntoTheTempFolderWorks) {
  write_file("CLWARDEN.DIR", "C:\\WINDOWS\\TEMP\\..\\TEMP\r\n");
  write_index(kIndex);
  make(temp("NEW.TXT"), "newcomer");
  const auto drive_before = drive_outside_temp();
  const test::RunOutcome outcome = test::run_apart(logs_->path());
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.err.find("refused"), std::string::npos) << outcome.err;
  EXPECT_FALSE(exists(temp("OLD.TXT")));
  EXPECT_FALSE(exists(temp("TEMP")));  // TEMP\ names the temp folder's own subdirectory
  EXPECT_EQ(read_file(temp("NEW.TXT")), "newcomer");
  EXPECT_EQ(read_file("CLWARDEN.IDX"), "NEW.TXT\r\n");
  EXPECT_EQ(drive_outside_temp(), drive_before);
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
