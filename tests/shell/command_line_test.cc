/*
 * Checks the command interpreter at two levels. The parser, the null-device test and the table of
 * built-ins are called directly, on text alone. The fixture tests run the built interpreter
 * against a temporary drive and compare the text it prints, CRLF line ends included, with the
 * files it leaves behind. A path on C: in a command line and the relative path given to the
 * fixture's helpers name the same file, so effects can be checked from the host side.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "shell/builtins.h"
#include "shell/command_line.h"
#include "shell_test_helpers.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;
using test::run_interpreter;

// An absent target means that the line had no ">"; an empty one means that ">" stood there with
// nothing after it. The field is optional to keep the two apart.
struct ParseCase {
  const char* line;
  std::string command;
  std::vector<std::string> arguments;
  std::optional<std::string> target;
};

TEST(CommandLineParse, WordsAndRedirection) {
  // The first ">" ends the arguments, with or without blanks around it, and the trimmed rest of
  // the line is the target. So "DIR > A > B" gives the target "A > B", not two redirections. Only
  // the command word is upper-cased: "/y" keeps its case.
  const ParseCase cases[] = {
      {"DIR C:\\WINDOWS\\TEMP\\ > C:\\CLWARDEN.$$$",
       "DIR",
       {"C:\\WINDOWS\\TEMP\\"},
       "C:\\CLWARDEN.$$$"},
      {"dir", "DIR", {}, std::nullopt},
      {"  DelTree \t/y   C:\\A\\  >  NUL  ", "DELTREE", {"/y", "C:\\A\\"}, "NUL"},
      {"DIR>OUT.TXT", "DIR", {}, "OUT.TXT"},
      {"DIR C:\\ >", "DIR", {"C:\\"}, ""},
      {"DIR > A > B", "DIR", {}, "A > B"},
      {"", "", {}, std::nullopt},
      {"   ", "", {}, std::nullopt},
      // Shell metacharacters are ordinary characters.
      {"DIR a;b&&c|d $(touch x) `y` 'q' \"r\"",
       "DIR",
       {"a;b&&c|d", "$(touch", "x)", "`y`", "'q'", "\"r\""},
       std::nullopt},
  };
  for (const ParseCase& c : cases) {
    const CommandLine parsed = parse_command_line(c.line);
    EXPECT_EQ(parsed.command, c.command) << c.line;
    EXPECT_EQ(parsed.arguments, c.arguments) << c.line;
    EXPECT_EQ(parsed.output_target, c.target) << c.line;
  }
}

TEST(CommandLineParse, NullDeviceInAnyCase) {
  for (const char* name : {"NUL", "nul", "Nul"}) EXPECT_TRUE(is_null_device(name)) << name;
  // Only the bare word counts: an extension, a path before it or one more letter makes an ordinary
  // name.
  for (const char* name : {"NUL.TXT", "C:\\NUL", "NULL", ""}) EXPECT_FALSE(is_null_device(name));
}

TEST(Builtins, TableFindsUpperCaseWordsOnly) {
  ASSERT_NE(find_builtin("DIR"), nullptr);
  // Comparing function pointers shows that the word leads to its own handler, not merely to some
  // entry.
  EXPECT_EQ(find_builtin("DIR")->run, &run_dir);
  ASSERT_NE(find_builtin("DELTREE"), nullptr);
  EXPECT_EQ(find_builtin("DELTREE")->run, &run_deltree);
  // The parser upper-cases the word; the table itself holds capitals only.
  EXPECT_EQ(find_builtin("dir"), nullptr);
  EXPECT_EQ(find_builtin("COPY"), nullptr);
  EXPECT_EQ(find_builtin(""), nullptr);
}

class Interpreter : public test::TempDrive {};

TEST_F(Interpreter, UnknownCommandsAreAnsweredOnTheOutput) {
  EXPECT_EQ(run_interpreter("FORMAT C:"), "Bad command or file name\r\n");
  EXPECT_EQ(run_interpreter("ls -la"), "Bad command or file name\r\n");
  EXPECT_EQ(run_interpreter("FORMAT C: > C:\\OUT.TXT"), "");
  EXPECT_EQ(read_file("OUT.TXT"), "Bad command or file name\r\n");
  // An empty line is no unknown command, so it gets no message.
  EXPECT_EQ(run_interpreter(""), "");
}

TEST_F(Interpreter, CommandWordsInAnyCase) {
  write_file("WINDOWS/TEMP/A.TXT", "x");
  const std::string upper = run_interpreter("DIR C:\\WINDOWS\\TEMP");
  // Without this look at a real entry, the comparisons below could pass on equal error messages.
  EXPECT_NE(upper.find("A        TXT"), std::string::npos) << upper;
  EXPECT_EQ(run_interpreter("dir c:\\windows\\temp"), upper);
  EXPECT_EQ(run_interpreter("Dir C:\\Windows\\Temp\\"), upper);
}

TEST_F(Interpreter, CommandLineMayComeAsSeveralArguments) {
  const auto joined =
      test::run_program(test::built_interpreter_path(), {"/c", "DIR", "C:\\WINDOWS"});
  EXPECT_EQ(joined.output, run_interpreter("DIR C:\\WINDOWS"));
}

TEST_F(Interpreter, WithoutSlashCNothingRuns) {
  write_file("WINDOWS/TEMP/A.TXT", "x");
  const auto result =
      test::run_program(test::built_interpreter_path(), {"DELTREE /Y C:\\WINDOWS\\TEMP\\A.TXT"});
  // The exit status is 0 although nothing ran, so the surviving file is what tells the two apart.
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(exists("WINDOWS/TEMP/A.TXT"));
}

TEST_F(Interpreter, RedirectionCreatesOrEmptiesTheFile) {
  // Far longer than the listing, so a target that was not emptied first would still show a tail of
  // "o".
  write_file("OUT.TXT", std::string(5000, 'o'));
  EXPECT_EQ(run_interpreter("DIR C:\\WINDOWS > C:\\out.txt"), "");
  const std::string listing = read_file("OUT.TXT");
  EXPECT_EQ(listing.find("ooo"), std::string::npos);
  EXPECT_EQ(listing, run_interpreter("DIR C:\\WINDOWS"));
  EXPECT_FALSE(exists("out.txt"));  // the DOS name found the existing file
}

TEST_F(Interpreter, NulDiscardsTheOutput) {
  EXPECT_EQ(run_interpreter("DIR C:\\WINDOWS > nul"), "");
  EXPECT_EQ(run_interpreter("FORMAT > NUL"), "");
  // Host names are case-sensitive, so a file made under either spelling has to be looked for.
  EXPECT_FALSE(exists("NUL"));
  EXPECT_FALSE(exists("nul"));
}

TEST_F(Interpreter, UnopenableTargetRunsNothing) {
  fs::create_directories(host("WINDOWS/TEMP/SUB"));
  const fs::path outside = root().parent_path() / "outside.txt";
  { std::ofstream(outside) << "keep"; }
  fs::create_symlink(outside, host("LINK.TXT"));
  const char* lines[] = {
      "DELTREE /Y C:\\WINDOWS\\TEMP\\SUB > C:\\MISSING\\OUT.TXT",  // no such directory
      "DELTREE /Y C:\\WINDOWS\\TEMP\\SUB > C:\\LINK.TXT",          // a symbolic link
      "DELTREE /Y C:\\WINDOWS\\TEMP\\SUB > C:\\WINDOWS",           // a directory
      "DELTREE /Y C:\\WINDOWS\\TEMP\\SUB > C:\\A|B.TXT",           // a bad name
      "DELTREE /Y C:\\WINDOWS\\TEMP\\SUB > Q:\\OUT.TXT",           // an unmapped drive
  };
  // The target has to be opened before the command runs: were it the other way round, SUB would be
  // gone by the time the error is printed.
  for (const char* line : lines) {
    EXPECT_EQ(run_interpreter(line), " File creation error\r\n") << line;
    EXPECT_TRUE(exists("WINDOWS/TEMP/SUB")) << line;
  }
  EXPECT_TRUE(fs::is_symlink(host("LINK.TXT")));
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST_F(Interpreter, ShellMetacharactersReachNoShell) {
  const fs::path marker = root().parent_path() / "MARKER";
  const std::string touch = "touch " + marker.string();
  const std::string lines[] = {
      "DIR C:\\ ; " + touch,  "DIR C:\\ && " + touch, "DIR C:\\ | " + touch,
      "DIR $(" + touch + ")", "DIR `" + touch + "`",  touch,
      "DIR C:\\ & " + touch,  "DIR C:\\\n" + touch,
  };
  for (const std::string& line : lines) {
    const std::string output = run_interpreter(line);
    EXPECT_FALSE(fs::exists(marker)) << line;
    // An error message may repeat the word MARKER; only a directory entry of that name would be
    // wrong.
    for (const std::string& shown : test::crlf_lines(output))
      EXPECT_FALSE(test::is_entry_line(shown) && shown.find("MARKER") != std::string::npos);
  }
}

}  // namespace
}  // namespace cw
