// The clearwarden-check executable: its exit status for each broken configuration, its
// command line, its JSON, and that it changes nothing at all.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "check_fixture.h"

namespace cw {
namespace {

using test::fs::path;

const std::string kCheck = CLEARWARDEN_CHECK_PROGRAM;

class CheckProgram : public test::CheckTest {
 protected:
  test::ProgramResult check(const std::vector<std::string>& args = {"--quiet"}) {
    return test::run_program(kCheck, args);
  }
  // Drive C: on its default under HOME, with COMSPEC on its default too.
  path use_default_drive() {
    unsetenv("CLEARWARDEN_DRIVE_C");
    unsetenv("XDG_DATA_HOME");
    unsetenv("COMSPEC");
    return path(std::getenv("HOME")) / ".local/share/clearwarden/drive_c";
  }
  // Makes T:\DDDDDDDD\...\<last> (ten folders, then `last`) and names it in the settings.
  void deep_temp_path(const std::string& last) {
    std::string line = "T:";
    path folder = temp();
    for (int i = 0; i < 10; ++i) {
      line += "\\DDDDDDDD";
      folder /= "DDDDDDDD";
    }
    test::fs::create_directories(folder / last);
    std::ofstream(folder / last / "A.TXT") << "a";
    write_file("CLWARDEN.DIR", line + "\\" + last + "\\\r\n");
  }
};

// Each configuration a run cannot work with gives status 1 and names its reason in the
// quiet output; the working ones give 0 and say nothing.
TEST_F(CheckProgram, ExitStatusAndReasonForEachConfiguration) {
  struct Case {
    const char* name;
    std::function<void()> set_up;
    int status;
    const char* reason;  // in the quiet output; empty: the output is empty
  };
  const Case cases[] = {
      {"works", [] {}, 0, ""},
      {"settings line ending in LF only", [this] { write_file("CLWARDEN.DIR", "T:\\\n"); }, 1,
       "LF only"},
      {"a Linux path as the settings line",
       [this] { write_file("CLWARDEN.DIR", temp().string() + "\r\n"); }, 1, "Linux path"},
      {"a home-relative path as the settings line",
       [this] { write_file("CLWARDEN.DIR", "~/scratch\r\n"); }, 1, "only a shell reads ~"},
      {"forward slashes in the settings line", [this] { write_file("CLWARDEN.DIR", "T:/\r\n"); }, 1,
       "DOS reads as a switch"},
      {"a settings file saved with a byte-order mark",
       [this] {
         write_file("CLWARDEN.DIR",
                    "\xEF\xBB\xBF"
                    "C:\\WINDOWS\\TEMP\r\n");
       },
       1, "byte-order mark"},
      {"an unmapped letter", [this] { write_file("CLWARDEN.DIR", "Q:\\\r\n"); }, 1,
       "CLEARWARDEN_DRIVE_Q"},
      {"a mapped folder that does not exist",
       [this] { setenv("CLEARWARDEN_DRIVE_T", (temp() / "gone").c_str(), 1); }, 1,
       "does not exist"},
      {"a broken interpreter link",
       [this] {
         const path y = map_drive('Y');
         ASSERT_EQ(symlink((y / "nowhere").c_str(), (y / "COMMAND").c_str()), 0);
         setenv("COMSPEC", "Y:\\COMMAND", 1);
       },
       1, "leads nowhere"},
      {"an interpreter that is no executable",
       [this] {
         const path y = map_drive('Y');
         std::ofstream(y / "COMMAND") << "not a program";
         setenv("COMSPEC", "Y:\\COMMAND", 1);
       },
       1, "not an executable"},
      {"no HOME, so no default drive C:",
       [this] {
         use_default_drive();
         unsetenv("HOME");
       },
       1, "drive C: is not mapped"},
      {"a refused temp folder: the root of drive C:",
       [this] { write_file("CLWARDEN.DIR", "C:\\\r\n"); }, 1, "root of drive C:"},
      {"a refused temp folder: a blank in the line",
       [this] { write_file("CLWARDEN.DIR", "T:\\ \r\n"); }, 1, "refused"},
      {"a missing temp folder", [this] { write_file("CLWARDEN.DIR", "T:\\NOSUCH\r\n"); }, 1,
       "does not exist"},
      {"a fresh default drive that a run creates", [this] { use_default_drive(); }, 0, ""},
      // "DIR " + the path + " > C:\CLWARDEN.$$$" holds 124 characters for a path of 102.
      {"a temp path of 102 characters", [this] { deep_temp_path("DDDDDDDD"); }, 0, ""},
      {"a temp path of 103 characters, too long for the listing command",
       [this] { deep_temp_path("DDDDDDD.X"); }, 1,
       "is 103 characters long: its listing command line would be 125 characters, over the "
       "124 that a command line holds (a path of at most 102 characters can be listed); no "
       "run can record what it holds, so none cleans it"},
  };
  // What the folder holds is never said to be recorded by the next run.
  deep_temp_path("DDDDDDD.X");
  const test::ProgramResult text = check({});
  EXPECT_NE(text.output.find("not in the index, and no run records it: the listing command line"),
            std::string::npos)
      << text.output;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.set_up();
    const test::ProgramResult result = check();
    EXPECT_EQ(result.exit_status, c.status) << result.output;
    if (*c.reason == '\0') {
      EXPECT_EQ(result.output, "");
    } else {
      EXPECT_NE(result.output.find(c.reason), std::string::npos) << result.output;
    }
  }
}

TEST_F(CheckProgram, CommandLine) {
  const path home = std::getenv("HOME");
  use_default_drive();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* output;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: clearwarden-check"},
      {{"-h"}, 0, "Usage: clearwarden-check"},
      {{"--version"}, 0, "clearwarden-check " CLEARWARDEN_TEST_VERSION "\n"},
      {{"--frobnicate"}, 2, "unknown argument '--frobnicate'"},
      {{"/?"}, 2, "unknown argument"},
      {{"--quiet", "--json"}, 2, "exclude each other"},
  };
  for (const Case& c : cases) {
    const test::ProgramResult result = check(c.args);
    EXPECT_EQ(result.exit_status, c.status) << c.args.front();
    EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
  }
  EXPECT_FALSE(test::fs::exists(home / ".local")) << "an answer to a command line set up drive C:";
}

// A run has recorded the folder, and since then newcomers, a read-only file, a damaged
// index line and a torn one have come; drive C: is the default one with a dangling link
// that a run would put right. The check, in each form, changes not one byte, mode or time
// of drive C:, the temp folder or a folder outside both, and creates nothing.
TEST_F(CheckProgram, ChangesNothing) {
  const path drive_c = use_default_drive();
  test::fs::create_directories(drive_c / "WINDOWS/TEMP");
  ASSERT_EQ(symlink(test::built_interpreter_path().c_str(), (drive_c / "COMMAND.COM").c_str()), 0);
  std::ofstream(drive_c / "CLWARDEN.DIR") << "T:\\\r\n";
  put("a.txt");
  put("tree/sub/f");
  put("ro.txt");
  ASSERT_EQ(chmod((temp() / "ro.txt").c_str(), 0444), 0);
  const path outside = temp().parent_path() / "outside";
  test::fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  run();
  put("new.txt");
  std::ofstream(drive_c / "CLWARDEN.IDX", std::ios::app) << "..\\X\r\nTORN";
  test::fs::remove(drive_c / "COMMAND.COM");
  ASSERT_EQ(symlink("/nonexistent/command", (drive_c / "COMMAND.COM").c_str()), 0);
  test::wait_for_next_clock_tick();

  const path top = temp().parent_path();  // the test's whole scratch folder
  const auto before = test::exact_snapshot(top);
  ASSERT_TRUE(before.count("home/.local/share/clearwarden/drive_c/CLWARDEN.IDX"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--quiet"}, {"--json"}}) {
    const test::ProgramResult result = check(args);
    EXPECT_EQ(result.exit_status, 0) << result.output;
    if (args.empty()) {
      EXPECT_NE(result.output.find("a run links it to"), std::string::npos) << result.output;
      EXPECT_NE(result.output.find("A.TXT"), std::string::npos) << result.output;
    }
  }
  EXPECT_EQ(test::exact_snapshot(top), before);
}

// The JSON parses as JSON, holds the verdicts and the two lists, and escapes a host name
// with a quote, a control byte and bytes that are not UTF-8.
TEST_F(CheckProgram, JsonParses) {
  if (system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  put("a.txt");
  put(std::string("odd\"\x1b\xff name"));
  run();
  put("new.txt");
  const std::string script =
      "import json,sys\n"
      "d=json.load(sys.stdin)\n"
      "assert d['works'] is True, d\n"
      "assert [c['verdict'] for c in d['configuration']].count('problem') == 0\n"
      "names=sorted(x['index_line'] for x in d['deletes'])\n"
      "assert len(names) == 2 and names[0] == 'A.TXT', names\n"
      "assert any(k['what']=='new.txt' for k in d['keeps']), d['keeps']\n"
      "print('parsed')\n";
  const test::ProgramResult result =
      test::run_program("/bin/sh", {"-c", "\"$0\" --json | python3 -c \"$1\"", kCheck, script});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.output, "parsed\n");
}

}  // namespace
}  // namespace cw
