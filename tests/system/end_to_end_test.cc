// The built program and interpreter over several runs on a temporary drive, standard
// output redirected and no terminal, as an unattended run has it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class EndToEndTest : public test::TempDrive {
 protected:
  void SetUp() override {
    test::TempDrive::SetUp();
    // What the default drive's first use sets up; a mapped drive is never populated.
    fs::create_symlink(test::built_interpreter_path(), host("COMMAND.COM"));
  }

  test::ProgramResult run() {
    test::ProgramResult result = test::run_program(test::program_path(), {});
    EXPECT_EQ(result.exit_status, 0) << result.output;
    return result;
  }
  std::string temp(std::string_view name) const { return "WINDOWS/TEMP/" + std::string(name); }
  void make(std::string_view relative) { write_file(relative, "data"); }
  void make_dir(std::string_view relative) { fs::create_directories(host(relative)); }
};

TEST_F(EndToEndTest, FirstRunOnAnEmptyDriveRecordsTheTempDirectory) {
  make(temp("first.txt"));
  make_dir(temp("cache"));
  test::ProgramResult result = run();
  EXPECT_EQ(read_file("CLWARDEN.DIR"), "C:\\WINDOWS\\TEMP\r\n");
  EXPECT_EQ(read_file("CLWARDEN.IDX"), "CACHE\\\r\nFIRST.TXT\r\n");
  EXPECT_FALSE(exists("CLWARDEN.$$$"));
  EXPECT_TRUE(exists(temp("first.txt")));  // nothing is deleted on the first run
  EXPECT_TRUE(exists(temp("cache")));
  EXPECT_NE(result.output.find("            Clearwarden 1.0             \r\n"), std::string::npos);
  EXPECT_NE(result.output.find("Setting up...\r\n"), std::string::npos);
  EXPECT_NE(result.output.find("Resetting index...\r\n"), std::string::npos);
  EXPECT_EQ(result.output.find("awry"), std::string::npos) << result.output;
}

TEST_F(EndToEndTest, EachRunDeletesWhatThePreviousRunSaw) {
  make(temp("short.txt"));
  make(temp("Report for January.docx"));
  make(temp("a long name with blanks and.several.dots"));
  make_dir(temp("tree/inner/deeper"));
  make(temp("tree/inner/deeper/leaf.txt"));
  make(temp("tree/.hidden-inside"));
  make_dir(temp("ext.dir"));
  make(temp(".hidden"));
  make(temp("readonly.txt"));
  chmod(host(temp("readonly.txt")).c_str(), 0444);
  run();  // run 1 records

  fs::remove(host(temp("Report for January.docx")));
  make(temp("Report for February.docx"));  // shares its first characters
  make(temp("newcomer.txt"));
  make_dir(temp("newdir/sub"));
  run();  // run 2 deletes what run 1 saw

  for (const char* gone :
       {"short.txt", "a long name with blanks and.several.dots", "tree", "ext.dir"})
    EXPECT_FALSE(exists(temp(gone))) << gone;
  for (const char* kept :
       {"Report for February.docx", "newcomer.txt", "newdir/sub", ".hidden", "readonly.txt"})
    EXPECT_TRUE(exists(temp(kept))) << kept;

  run();  // run 3 deletes what appeared after run 1
  for (const char* gone : {"Report for February.docx", "newcomer.txt", "newdir"})
    EXPECT_FALSE(exists(temp(gone))) << gone;
  EXPECT_TRUE(exists(temp(".hidden")));
  EXPECT_TRUE(exists(temp("readonly.txt")));
  EXPECT_EQ(read_file("CLWARDEN.IDX"), "READONLY.TXT\r\n");  // tried again every run
}

TEST_F(EndToEndTest, MissingTempDirectoryIsListedAsNothing) {
  write_file("CLWARDEN.DIR", "C:\\NOWHERE\r\n");
  make("keep.txt");
  run();
  run();
  EXPECT_EQ(read_file("CLWARDEN.IDX"), "");
  EXPECT_TRUE(exists("keep.txt"));
  EXPECT_TRUE(exists("COMMAND.COM"));
}

TEST_F(EndToEndTest, LowerCasePathAndAnotherDrive) {
  const fs::path d = map_drive('D');
  fs::create_directories(d / "Scratch" / "job");
  std::ofstream(d / "Scratch" / "out.log") << "x";
  write_file("CLWARDEN.DIR", "d:\\scratch\r\n");
  make(temp("untouched.txt"));
  run();
  run();
  EXPECT_FALSE(fs::exists(d / "Scratch" / "job"));
  EXPECT_FALSE(fs::exists(d / "Scratch" / "out.log"));
  EXPECT_TRUE(fs::exists(d / "Scratch"));
  EXPECT_TRUE(exists(temp("untouched.txt")));
  EXPECT_EQ(read_file("CLWARDEN.DIR"), "d:\\scratch\r\n");
}

// The root of drive C: holds the program's own files: a run never works on it, and says
// why on standard error.
TEST_F(EndToEndTest, RootOfDriveCIsRefused) {
  write_file("CLWARDEN.DIR", "C:\\\r\n");
  write_index("CLWARDEN.DIR\r\nWINDOWS\\\r\n");
  for (int i = 0; i < 2; ++i) {
    const test::ProgramResult result = run();
    EXPECT_NE(result.output.find("clearwarden: the temp folder C:\\ is refused: it is the root "
                                 "of drive C:"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("awry"), std::string::npos) << result.output;
  }
  EXPECT_EQ(read_file("CLWARDEN.DIR"), "C:\\\r\n");
  EXPECT_EQ(read_file("CLWARDEN.IDX"), "CLWARDEN.DIR\r\nWINDOWS\\\r\n");
  EXPECT_TRUE(exists("COMMAND.COM"));
  EXPECT_TRUE(exists("WINDOWS/TEMP"));
}

// A failure that is not tolerated: the index names a file of the temp folder that is the
// very index file, open for reading (a hard link). The run stops on the fatal screen and,
// with no terminal, ends without waiting.
TEST_F(EndToEndTest, DeletingTheOpenIndexEndsOnTheFatalScreen) {
  write_index("X.IDX\r\nLATER.TXT\r\n");
  fs::create_hard_link(host("CLWARDEN.IDX"), host(temp("X.IDX")));
  make(temp("LATER.TXT"));
  const test::ProgramResult result = run();
  EXPECT_NE(result.output.find("Something has gone terribly awry!\r\n"
                               "I gotta get outta here!\r\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Resetting index..."), std::string::npos);
  EXPECT_TRUE(exists(temp("X.IDX")));
  EXPECT_TRUE(exists(temp("LATER.TXT")));  // no step after the fatal one
  EXPECT_EQ(read_file("CLWARDEN.IDX"), "X.IDX\r\nLATER.TXT\r\n");
}

}  // namespace
}  // namespace cw
