// The run's log on standard error: what each case of a run says, line by line, with host
// paths in full.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos_name.h"
#include "upkeep_safety_fixture.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

// The lines of a run's output that are the log's.
std::vector<std::string> log_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = output.find("clearwarden: ", at)) != std::string::npos) {
    const std::size_t end = output.find('\n', at);
    lines.push_back(output.substr(at, end - at));
    at = end == std::string::npos ? output.size() : end;
  }
  return lines;
}

class RunLogTest : public test::SafetyTest {
 protected:
  std::vector<std::string> logged_run() { return log_lines(run().output); }
};

testing::AssertionResult has_line(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line == text) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "no line " << testing::PrintToString(text) << " among "
                                     << testing::PrintToString(lines);
}

TEST_F(RunLogTest, EveryDeletionAndEveryKeptEntryWithItsHostPathAndWhy) {
  const std::string temp_dir = host("WINDOWS/TEMP").string();
  make(temp("Long file name.docx"));
  make(temp("PLAIN.TXT"));
  make(temp("readonly.txt"));
  chmod(temp_host("readonly.txt").c_str(), 0444);
  make_dir(temp("TREE/sub"));
  make_dir(temp("BUSY/deep"));
  run();
  // Between the runs: PLAIN.TXT is made again (a newcomer under a recorded name).
  fs::remove(temp_host("PLAIN.TXT"));
  make(temp("PLAIN.TXT"), "new");
  make(temp("BUSY/deep/new.o"), "new");  // a newcomer inside a recorded tree
  const std::vector<std::string> lines = logged_run();
  EXPECT_TRUE(has_line(lines, "clearwarden: kept " + temp_dir +
                                  "/BUSY/deep/new.o: a newcomer: born, moved in or changed at or "
                                  "after the moment the previous run's listing began"));
  EXPECT_TRUE(has_line(lines, "clearwarden: kept " + temp_dir +
                                  "/BUSY: entries inside it stayed (newcomers, or entries the "
                                  "host refused)"));
  EXPECT_TRUE(has_line(lines, "clearwarden: deleted " + temp_dir + "/Long file name.docx"));
  EXPECT_TRUE(has_line(lines, "clearwarden: deleted " + temp_dir + "/TREE/"));
  EXPECT_TRUE(has_line(lines, "clearwarden: kept " + temp_dir +
                                  "/readonly.txt: read-only: its owner write bit is clear"));
  EXPECT_TRUE(
      has_line(lines, "clearwarden: kept " + temp_dir +
                          "/PLAIN.TXT: a newcomer: born, moved in or changed at or after the "
                          "moment the previous run's listing began"));
}

TEST_F(RunLogTest, IndexLinesThatNameNothingAreSaid) {
  write_index("..\\BYSTANDR.TXT\r\nC:*.*\r\nF000");
  const std::vector<std::string> lines = logged_run();
  EXPECT_TRUE(has_line(lines,
                       "clearwarden: index line \"..\\BYSTANDR.TXT\" names nothing inside the "
                       "temp folder: nothing is deleted for it"));
  EXPECT_TRUE(has_line(lines,
                       "clearwarden: index line \"C:*.*\" names nothing inside the temp folder: "
                       "nothing is deleted for it"));
  EXPECT_TRUE(has_line(lines,
                       "clearwarden: index line \"F000\" was never finished (an "
                       "interrupted write): nothing is deleted for it"));
}

// A long name written into the index by hand names nothing, and the log says the true
// reason: it is no 8.3 name. It is never shaped to one: LONGFILE.NAM, a file of its own,
// stays. Other lines that name nothing keep their reason.
TEST_F(RunLogTest, ALongNameWrittenByHandIsSaidToBeNoEightDotThreeName) {
  make(temp("LONGFILE.NAM"));
  make(temp("LONGFILE"));
  make_dir(temp("SUB"));
  const char* kLong =
      " is not an 8.3 name (at most 8 characters, then \".\" and at most 3): a long name is "
      "never shaped to a short one, which could be another entry's: nothing is deleted for it";
  const char* kNothing = " names nothing inside the temp folder: nothing is deleted for it";
  struct Case {
    const char* line;
    const char* reason;
  } cases[] = {
      {"LONGFILENAME", kLong},        {"LONGFILENAME.TXT", kLong}, {"LONGDIRECTORY\\", kLong},
      {"SUB\\FILE.TEXT", kLong},      {"*.HTML", kLong},           {"A.B.C", kNothing},
      {"..\\LONGFILENAME", kNothing}, {"LONG NAME", kNothing},
  };
  std::string index;
  for (const Case& c : cases) index += std::string(c.line) + "\r\n";
  write_index(index);
  const std::vector<std::string> lines = logged_run();
  for (const Case& c : cases)
    EXPECT_TRUE(
        has_line(lines, "clearwarden: index line \"" + std::string(c.line) + "\"" + c.reason));
  EXPECT_TRUE(exists(temp("LONGFILE.NAM")));
  EXPECT_TRUE(exists(temp("LONGFILE")));
}

// Each misconfiguration says what is wrong in words a user understands.
TEST_F(RunLogTest, MisconfigurationsAreSaid) {
  struct Case {
    std::string settings;
    std::string line;
  } cases[] = {
      {"C:\\WINDOWS\\TEMP\n",
       "clearwarden: the temp folder C:\\WINDOWS\\TEMP?\\ is refused: its path holds a line feed: "
       "the settings file's lines must end in CR LF, so the whole file was read as one line; "
       "nothing is deleted or recorded"},
      {"T:\\\r\n",
       "clearwarden: drive T: is not mapped: set CLEARWARDEN_DRIVE_T to the folder it "
       "stands for"},
      {"/home/user/scratch\r\n",
       "clearwarden: the settings line /home/user/scratch\\ is a Linux path; name a drive letter "
       "mapped onto the folder instead (for CLEARWARDEN_DRIVE_T=/home/user/scratch the line is "
       "T:\\)"},
      {"~/scratch\r\n",
       "clearwarden: the settings line ~/scratch\\ is a Linux path (only a shell reads ~ as a "
       "home folder); name a drive letter mapped onto the folder instead (for "
       "CLEARWARDEN_DRIVE_T=/home/you/scratch the line is T:\\)"},
      {"T:/\r\n",
       "clearwarden: the settings line T:/\\ holds /, which DOS reads as a switch, not as a step "
       "between folders; write \\ instead (T:\\ for the drive's folder, T:\\SUB\\ for one "
       "in it)"},
      {"\xEF\xBB\xBF"
       "C:\\WINDOWS\\TEMP\r\n",
       "clearwarden: the settings line begins with the byte-order mark that some editors write "
       "(the bytes EF BB BF): save the file without it"},
      {"C:\\NOWHERE\r\n",
       "clearwarden: the temp folder C:\\NOWHERE\\ does not exist on drive C: (" + root().string() +
           "): there is nothing to delete or record"},
  };
  for (const Case& c : cases) {
    write_file("CLWARDEN.DIR", c.settings);
    EXPECT_TRUE(has_line(logged_run(), c.line)) << c.settings;
  }
  const fs::path gone = root().parent_path() / "no such folder";
  setenv("CLEARWARDEN_DRIVE_S", gone.c_str(), 1);
  write_file("CLWARDEN.DIR", "S:\\\r\n");
  EXPECT_TRUE(has_line(logged_run(), "clearwarden: drive S: is mapped to " + gone.string() +
                                         ", which cannot be opened (missing, or not a readable "
                                         "folder)"));
  unsetenv("CLEARWARDEN_DRIVE_S");
  // A broken interpreter link.
  write_file("CLWARDEN.DIR", "C:\\WINDOWS\\TEMP\r\n");
  fs::remove(host("COMMAND.COM"));
  fs::create_symlink(root() / "gone", host("COMMAND.COM"));
  EXPECT_TRUE(has_line(logged_run(),
                       "clearwarden: the command interpreter that COMSPEC names cannot be found "
                       "(without COMSPEC, \\COMMAND.COM on drive C:): the temp folder can be "
                       "neither listed nor cleaned"));
}

// An index that is there but is no file (here a folder of its name) can be neither read
// nor replaced: every run would delete and record nothing, so each one says so.
TEST_F(RunLogTest, AnIndexThatCannotBeReadOrCreatedIsSaid) {
  make(temp("A.TXT"));
  make_dir("CLWARDEN.IDX");
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::vector<std::string> lines = logged_run();
    EXPECT_TRUE(has_line(lines,
                         "clearwarden: the index C:\\CLWARDEN.IDX cannot be opened for reading: "
                         "error 75 (Path/File access error); nothing is deleted this run"));
    EXPECT_TRUE(has_line(lines,
                         "clearwarden: the index C:\\CLWARDEN.IDX cannot be created: error 75 "
                         "(Path/File access error); this run records nothing"));
  }
  EXPECT_TRUE(exists(temp("A.TXT")));
  EXPECT_TRUE(fs::is_directory(host("CLWARDEN.IDX")));
  expect_outside_untouched();
}

TEST_F(RunLogTest, TheCauseOfAFatalScreenIsSaid) {
  write_index("X.IDX\r\n");
  fs::create_hard_link(host("CLWARDEN.IDX"), temp_host("X.IDX"));
  const std::vector<std::string> lines = log_lines(run(true).output);
  EXPECT_TRUE(has_line(lines, "clearwarden: kept " + host("WINDOWS/TEMP").string() +
                                  "/X.IDX: open in this program"));
  EXPECT_TRUE(has_line(lines,
                       "clearwarden: stopped on the fatal screen: File already open (error "
                       "55) in purge pass step 14; nothing more is done this run"));
}

// The program gathers its lines and hands them on in blocks; the tree command it starts
// writes to the same standard error. The lines still come in the order things happened:
// the file deleted before the tree, the tree (said by the tree command), the file after it.
TEST_F(RunLogTest, LinesOfTheProgramAndOfItsTreeCommandsKeepTheirOrder) {
  const std::string temp_dir = host("WINDOWS/TEMP").string();
  make(temp("FIRST.TXT"));
  make_dir(temp("TREE"));
  make(temp("TREE/INNER.TXT"));
  make(temp("LAST.TXT"));
  write_index("FIRST.TXT\r\nTREE\\\r\nLAST.TXT\r\n");
  const std::vector<std::string> lines = logged_run();
  const std::vector<std::string> expected = {
      "clearwarden: deleted " + temp_dir + "/FIRST.TXT",
      "clearwarden: deleted " + temp_dir + "/TREE/",
      "clearwarden: deleted " + temp_dir + "/LAST.TXT",
  };
  std::vector<std::string> deletions;
  for (const std::string& line : lines)
    if (line.starts_with("clearwarden: deleted ")) deletions.push_back(line);
  EXPECT_EQ(deletions, expected);
}

// With no home folder there is no default drive C:, and the log says so.
TEST_F(RunLogTest, NoHomeFolderMeansNoDriveC) {
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string saved_drive = std::getenv("CLEARWARDEN_DRIVE_C");
  unsetenv("CLEARWARDEN_DRIVE_C");
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  const test::ProgramResult result = test::run_program(test::program_path(), {});
  setenv("CLEARWARDEN_DRIVE_C", saved_drive.c_str(), 1);
  setenv("HOME", saved_home.c_str(), 1);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(has_line(log_lines(result.output),
                       "clearwarden: drive C: is not mapped: neither CLEARWARDEN_DRIVE_C, "
                       "XDG_DATA_HOME nor HOME names a folder"));
}

}  // namespace
}  // namespace cw
