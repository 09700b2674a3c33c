/*
 * Checks how a command line is handed to a DOS command interpreter: which interpreter COMSPEC
 * selects, which arguments and environment it gets, and how the console is taken back afterwards.
 * The fixture lays a drive map and a host tree over a temporary drive and counts the callbacks
 * around the child. A recording starter often stands in for a real program start, so that path,
 * arguments and environment can be compared; one test uses the real starter to provoke start
 * failures. Those failures, like an overlong line, must surface as a DosError with the
 * illegal-function-call number.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "dos/dos_error.h"
#include "dos/dos_name.h"
#include "drives/drive_map.h"
#include "drives/host_tree.h"
#include "drives/resolution_hint.h"
#include "fakes.h"
#include "host/program_start.h"
#include "phases/run_command.h"
#include "run/console.h"
#include "test_support.h"

namespace cw {
namespace {

// The match is case-sensitive and needs "=" directly after the name, so "comspec=" and "COMSPECX="
// are passed over. Of the two exact entries the earlier one wins, giving C:\A.COM. Without a match
// the result is \COMMAND.COM, which names no drive.
TEST(ComspecDosPath, FirstStringThatBeginsWithExactlyComspec) {
  const char* with[] = {"comspec=C:\\LOWER.COM", "COMSPECX=C:\\X.COM", "COMSPEC=C:\\A.COM",
                        "COMSPEC=C:\\B.COM", nullptr};
  const char* without[] = {"PATH=/bin", "Comspec=C:\\X.COM", nullptr};
  EXPECT_EQ(comspec_dos_path(const_cast<char* const*>(with)), "C:\\A.COM");
  EXPECT_EQ(comspec_dos_path(const_cast<char* const*>(without)), "\\COMMAND.COM");
}

class RunCommandTest : public test::TempDrive {
 protected:
  // The base set-up has to come first: the drive map is read from the environment, and the tests
  // expect drive C to lead to root(). The tree is then built from that map.
  void SetUp() override {
    test::TempDrive::SetUp();
    drives = DriveMap::from_environment();
    tree = std::make_unique<HostTree>(drives);
    console.set_mode(40, 25);
  }

  // Runs `line` with COMSPEC set to `comspec` (nullptr: unset) through `starter`.
  void run(std::string_view line, const char* comspec, ProgramStarter starter) {
    // Kept in a local because the array below stores only a pointer into it, which must stay valid
    // until the command has run.
    std::string setting = comspec ? std::string("COMSPEC=") + comspec : "";
    // With COMSPEC unset the second slot is itself the null that ends the array, so the
    // environment holds PATH alone.
    const char* environment[] = {"PATH=/bin", comspec ? setting.c_str() : nullptr, nullptr};
    RunCommand command(console, *tree, std::move(starter), const_cast<char* const*>(environment),
                       {.before_child = [&] { ++before; }, .after_child = [&] { ++after; }});
    command.set_child_ended([&] { ++ended; });
    command(line);
  }

  // Starts nothing and returns normally, which counts as a child that ran. An empty started_path
  // afterwards shows that the starter was not called.
  ProgramStarter recorder() {
    return [this](const std::string& path, const std::vector<std::string>& args, char* const*) {
      started_path = path;
      started_args = args;
    };
  }

  DriveMap drives;
  std::unique_ptr<HostTree> tree;
  // The console is constructed from the display and the keyboard, so both have to be declared
  // before it.
  test::FakeDisplay display;
  test::FakeKeyboard keyboard;
  Console console{display, keyboard, nullptr};
  // These add up over all runs within one test; a test that runs several lines has to reset the
  // one it compares.
  int before = 0, after = 0, ended = 0;
  std::string started_path;
  std::vector<std::string> started_args;
};

// The whole line travels as a single argument after "/C". Its blanks and the "> NUL" are not split
// or acted on here, which leaves the redirection to the interpreter.
TEST_F(RunCommandTest, DefaultInterpreterGetsSlashCAndTheLine) {
  write_file("COMMAND.COM", "");
  run("DIR C:\\ > NUL", nullptr, recorder());
  EXPECT_EQ(started_path, (root() / "COMMAND.COM").string());
  EXPECT_EQ(started_args, (std::vector<std::string>{"/C", "DIR C:\\ > NUL"}));
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(ended, 1);                           // what the child counted is taken in once
  EXPECT_FALSE(console.frame().cursor_visible);  // taken back
}

// COMSPEC says d:\BIN\SHELL.COM while the host holds bin/shell.com: drive letter and names are
// matched without regard to case, and the started path carries the host's spelling.
TEST_F(RunCommandTest, ComspecIsMappedThroughTheDriveMap) {
  auto d = map_drive('D');
  std::filesystem::create_directories(d / "bin");
  std::ofstream(d / "bin" / "shell.com").put('x');
  // SetUp built its map before drive D existed, so both map and tree are made again.
  tree = std::make_unique<HostTree>(drives = DriveMap::from_environment());
  run("DIR C:\\", "d:\\BIN\\SHELL.COM", recorder());
  EXPECT_EQ(started_path, (d / "bin" / "shell.com").string());
}

// The limit is 124 characters. One more raises the error before the callbacks, the starter or the
// console are touched, while exactly 124 still reaches the starter.
TEST_F(RunCommandTest, OverlongLineRaises5BeforeAnythingHappens) {
  write_file("COMMAND.COM", "");
  const std::string line(125, 'X');
  try {
    run(line, nullptr, recorder());
    FAIL() << "no failure";
  } catch (const DosError& failure) {
    EXPECT_EQ(failure.number(), err::kIllegalFunctionCall);
  }
  EXPECT_TRUE(started_path.empty());
  EXPECT_EQ(before + after, 0);
  EXPECT_EQ(display.draws, 1);  // only the set-mode: no hand-over either
  run(std::string(124, 'X'), nullptr, recorder());
  EXPECT_FALSE(started_path.empty());
}

// The check's run-command: it finds the interpreter as a run does and starts nothing.
TEST_F(RunCommandTest, OneWithoutAScreenFindsTheInterpreterAndStartsNothing) {
  write_file("COMMAND.COM", "");
  const char* environment[] = {"PATH=/bin", nullptr};
  RunCommand looking(*tree, const_cast<char* const*>(environment));
  EXPECT_EQ(looking.interpreter_host_path(), (root() / "COMMAND.COM").string());
  try {
    looking("DIR C:\\");
    FAIL() << "started";
  } catch (const DosError& failure) {
    EXPECT_EQ(failure.number(), err::kIllegalFunctionCall);
  }
}

TEST_F(RunCommandTest, InterpreterThatCannotStartRaises5AndTakesTheScreenBack) {
  write_file("NOTEXEC.COM", "");
  // Mode 0644 has no execute bit for anyone, so the host refuses to execute the file even for
  // root.
  chmod(host("NOTEXEC.COM").c_str(), 0644);
  struct Case {
    const char* comspec;
  } cases[] = {{"C:\\MISSING.COM"}, {"Q:\\COMMAND.COM"}, {"C:\\NOTEXEC.COM"}, {"C:\\WINDOWS"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comspec);
    // run() adds to the counter, and the expectation below is one call for each failed start.
    after = 0;
    try {
      run("DIR C:\\", c.comspec, start_program_and_wait);
      FAIL() << "started";
    } catch (const DosError& failure) {
      EXPECT_EQ(failure.number(), err::kIllegalFunctionCall);
    }
    EXPECT_EQ(after, 1);
    EXPECT_FALSE(console.frame().cursor_visible);
  }
}

TEST_F(RunCommandTest, TheInterpreterGetsTheDirectoriesOnItsPathsAndNoStaleHints) {
  write_file("COMMAND.COM", "");
  std::filesystem::create_directories(host("WINDOWS/TEMP/Work folder"));
  tree = std::make_unique<HostTree>(drives);
  // The long name has a blank and more than eight characters, so a DOS line can name the folder
  // only by its alias.
  const std::string work = alias_of("Work folder");
  struct Case {
    std::string line;
    std::vector<std::string> hinted;  // DOS paths hinted
  } cases[] = {
      {"DELTREE /Y C:\\WINDOWS\\TEMP\\" + work + "\\ > NUL",
       {"C:\\WINDOWS", "C:\\WINDOWS\\TEMP", "C:\\WINDOWS\\TEMP\\" + work}},
      {"DIR C:\\WINDOWS\\TEMP\\ > C:\\CLWARDEN.$$$", {"C:\\WINDOWS", "C:\\WINDOWS\\TEMP"}},
      {"DELTREE /Y C:\\WINDOWS\\TEMP\\NOSUCH\\ > NUL", {"C:\\WINDOWS", "C:\\WINDOWS\\TEMP"}},
      {"DIR C:\\ > NUL", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> seen;
    // The program's own strings of the names that a run hands its commands: none reaches one.
    const char* environment[] = {"PATH=/bin",
                                 "CLEARWARDEN_RESOLVED=C:\\WINDOWS,1,2,41",
                                 "CLEARWARDEN_HELD_FD=5",
                                 "CLEARWARDEN_BORN_BEFORE=1.0",
                                 "CLEARWARDEN_GATE_FD=6",
                                 "CLEARWARDEN_PINNED=C:,1,2",
                                 nullptr};
    RunCommand command(console, *tree,
                       [&](const std::string&, const std::vector<std::string>&, char* const* env) {
                         // The strings are copied because the checks run after the starter has
                         // returned.
                         for (char* const* entry = env; *entry; ++entry) seen.emplace_back(*entry);
                       },
                       const_cast<char* const*>(environment), {});
    command(c.line);
    // Cutting at 21 removes "CLEARWARDEN_RESOLVED=" (20 characters and the "="), leaving the text
    // that the parser takes.
    std::vector<std::string> hints;
    for (const std::string& entry : seen)
      if (entry.rfind("CLEARWARDEN_RESOLVED=", 0) == 0) hints.push_back(entry.substr(21));
    // Ordinary entries still pass through; just the program's own reserved names are dropped.
    EXPECT_EQ(seen.front(), "PATH=/bin");
    for (const std::string& entry : seen)
      for (const char* stale :
           {kHeldFdVariable, kNewcomerRuleVariable, kStartGateVariable, kPinVariable})
        EXPECT_NE(entry.rfind(std::string(stale) + "=", 0), 0u) << entry;
    if (c.hinted.empty()) {
      EXPECT_TRUE(hints.empty());  // the program's own string is not handed on
      continue;
    }
    // Exactly one entry: the new hints replace the stale string instead of standing beside it.
    ASSERT_EQ(hints.size(), 1u);
    const ResolutionHints parsed = ResolutionHints::parse(hints.front());
    for (const std::string& path : c.hinted) EXPECT_NE(parsed.find(path), nullptr) << path;
    EXPECT_NE(parsed.find("C:\\WINDOWS")->identity.inode, 2u);     // the tree's, not the stale one
    EXPECT_EQ(hints.front().find("CLWARDEN"), std::string::npos);  // files are never hinted
    EXPECT_EQ(hints.front().find("NOSUCH"), std::string::npos);
  }
}

}  // namespace
}  // namespace cw
