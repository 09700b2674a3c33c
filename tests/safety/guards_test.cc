// The guards that keep a run from deleting what it must not.
#include "safety/scope_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "drives/drive_map.h"
#include "drives/host_tree.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

TEST(IndexEntry, OnlyNamesInsideTheFolderAreActedOn) {
  const char* acted_on[] = {
      "A",
      "README.TXT",
      "readme.txt",
      "~K3J9_2Q.DOC",
      "~K3J9_2Q",
      "CACHE\\",
      "OLD.BAK\\",
      "12345678.123",
      "!#$%&'()",
      "A~B.C~D",
      "F000",
      "NUL",
      // Wildcards name the matching files; a relative path names entries further down.
      "*.*",
      "*",
      "A*",
      "A?.TXT",
      "*.TMP",
      "?1.DAT",
      "A\\B",
      "A\\B\\",
      "SUB\\INNER.TXT",
      "SUB\\*.O",
      "A\\B\\C\\D.E",
  };
  for (const char* line : acted_on) EXPECT_TRUE(is_index_entry(line)) << line;
  const std::string not_acted_on[] = {
      "",
      "\\",
      "\\\\",
      ".",
      "..",
      ".\\",
      "..\\",
      "..\\X",
      "..\\..\\WINDOWS",
      "X\\..\\",
      "X\\.\\Y",
      "SUB\\..\\..\\X",
      "C:X",
      "C:\\X",
      "C:*.*",
      "\\X",
      "\\*.*",
      "A\\\\",
      "A\\\\B",
      "*\\",
      "A*\\",
      "*\\X",
      "S?B\\X.TXT",
      "A B",
      " A",
      "A ",
      "A\tB",
      "A\r",
      "A\n",
      std::string("A\0B", 3),
      "\x01",
      "\x7f",
      "ABCDEFGHI",
      "A.BCDE",
      "A.",
      ".A",
      "A.B.C",
      "A/B",
      "A>B",
      "A|B",
      "A\"B",
      "\xff\xfe",
      "caf\xc3\xa9",
      std::string(300, 'A'),
      std::string(40000, 'x'),
  };
  for (const std::string& line : not_acted_on)
    EXPECT_FALSE(is_index_entry(line)) << testing::PrintToString(line);
}

class TempFolderScope : public test::TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    fs::create_directories(host("WINDOWS/TEMP/SUB"));
    fs::create_directories(host("DATA"));
    // The interpreter in a folder of its own, mapped as drive Z:.
    interpreter_folder_ = map_drive('Z');
    std::ofstream(interpreter_folder_ / "command") << "#!";
    drives_ = DriveMap::from_environment();
    // Drive D: is the folder that holds drive C:'s host folder; E: is drive C: again.
    drives_.map('D', root().parent_path().string());
    drives_.map('E', root().string());
    drives_.map('Y', (root() / "WINDOWS").string());
  }

  std::optional<std::string> refusal(std::string_view temp_directory) {
    HostTree tree(drives_);
    return temp_folder_refusal(temp_directory, tree, (interpreter_folder_ / "command").string());
  }

  fs::path interpreter_folder_;
  DriveMap drives_;
};

TEST_F(TempFolderScope, FoldersThatMayBeCleaned) {
  for (const char* path :
       {"C:\\WINDOWS\\TEMP\\", "c:\\windows\\temp\\", "C:\\WINDOWS\\TEMP\\.\\",
        "C:\\WINDOWS\\TEMP\\SUB\\..\\", "C:\\WINDOWS\\", "C:\\DATA\\", "Y:\\", "Y:\\TEMP\\",
        "C:\\NOWHERE\\", "Q:\\", "C:\\WINDOWS\\TEMP\\A;B\\", "WINDOWS\\TEMP\\"}) {
    EXPECT_EQ(refusal(path), std::nullopt) << path;
  }
}

TEST_F(TempFolderScope, FoldersThatAreRefused) {
  const std::string refused[] = {
      // Read as something else by the interpreter.
      "   \\",
      " C:\\\\",
      "C:\\WINDOWS\\TEMP \\",
      "\tC:\\WINDOWS\\TEMP\\",
      "C:\\WINDOWS\\TEMP\\ > C:\\X\\",
      "C:\\WIN|DOWS\\",
      "\"C:\\\"\\",
      "C:\\WINDOWS\\<TEMP\\",
      "C:\\WINDOWS\\TEMP\\*\\",
      "C:\\WINDOWS\\TEMP?\\",
      "C:\\WINDOWS\\TEMP\n\\",  // a settings file whose lines end in LF alone
      "C:\\WINDOWS\\TEMP\r\\",
      // The root of drive C:, however it is written.
      "C:\\",
      "\\",
      "C:",
      "C:\\WINDOWS\\..\\",
      "C:\\WINDOWS\\TEMP\\..\\..\\",
      "c:\\.\\",
      "E:\\",
      // Folders that contain drive C: or the interpreter.
      "D:\\",
      "Z:\\",
  };
  for (const std::string& path : refused)
    EXPECT_NE(refusal(path), std::nullopt) << testing::PrintToString(path);
  EXPECT_NE(refusal("C:\\")->find("root of drive C:"), std::string::npos);
  EXPECT_NE(refusal("D:\\")->find("contains drive C:"), std::string::npos);
  EXPECT_NE(refusal("Z:\\")->find("interpreter"), std::string::npos);
}

// The default drive's COMMAND.COM is a link to the installed interpreter: the folder that
// the link leads to is the interpreter's too, however the link is reached.
TEST_F(TempFolderScope, TheFolderThatTheInterpreterLinkLeadsToIsRefused) {
  fs::create_symlink(interpreter_folder_ / "command", host("COMMAND.COM"));
  fs::create_symlink(host("COMMAND.COM"), host("DATA/COMMAND.COM"));
  for (const fs::path& link : {host("COMMAND.COM"), host("DATA/COMMAND.COM")}) {
    HostTree tree(drives_);
    const std::optional<std::string> why = temp_folder_refusal("Z:\\", tree, link.string());
    ASSERT_NE(why, std::nullopt) << link;
    EXPECT_NE(why->find("interpreter"), std::string::npos) << *why;
  }
  HostTree tree(drives_);
  EXPECT_EQ(temp_folder_refusal("Y:\\", tree, host("COMMAND.COM").string()), std::nullopt);
}

// Drive C: any number of levels below the temp folder: the climb from drive C:'s folder
// reaches the temp folder however deep it lies.
TEST_F(TempFolderScope, AFolderThatHoldsDriveCAtAnyDepthIsRefused) {
  const fs::path holder = root().parent_path() / "holder";
  fs::create_directories(holder / "beside");
  fs::path drive_c = holder;
  for (int depth = 1; depth <= 10; ++depth) {
    SCOPED_TRACE("drive C: " + std::to_string(depth) + " levels down");
    drive_c /= "d" + std::to_string(depth);
    fs::create_directories(drive_c);
    DriveMap drives;
    drives.map('C', drive_c.string());
    drives.map('T', holder.string());
    HostTree tree(drives);
    const std::optional<std::string> why = temp_folder_refusal("T:\\", tree, "");
    ASSERT_NE(why, std::nullopt);
    EXPECT_NE(why->find("contains drive C:"), std::string::npos) << *why;
    // A folder beside the way down holds nothing of drive C:.
    HostTree beside_tree(drives);
    EXPECT_EQ(temp_folder_refusal("T:\\BESIDE\\", beside_tree, ""), std::nullopt);
  }
}

}  // namespace
}  // namespace cw
