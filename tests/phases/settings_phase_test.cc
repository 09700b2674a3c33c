/*
 * Runs the settings phase on a temporary drive and checks both of its results: the temporary
 * directory it returns and what CLWARDEN.DIR holds afterwards. Every run builds its own files,
 * console and error policy from fakes, so one run can influence the next only through the drive
 * and the environment. The case tables vary the file's text, its permissions and the kind of entry
 * found under its name. Text up to the first CR LF gives the directory, with a backslash added
 * where none ends it, and an empty first line gives the default.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "drives/drive_map.h"
#include "fakes.h"
#include "file_services/host_dos_files.h"
#include "phases/settings_phase.h"
#include "run/console.h"
#include "run/error_policy.h"
#include "test_support.h"

namespace cw {
namespace {

class SettingsPhaseTest : public test::TempDrive {
 protected:
  // Besides returning the directory, this checks on every run that the phase closed its files and
  // that no fatal screen waited for a key. Tests that do not look at the fault pass none.
  std::string run_phase(SettingsFault* fault = nullptr) {
    // The map is read anew on each call, so a test can change a drive variable beforehand and have
    // it take effect.
    DriveMap drives = DriveMap::from_environment();
    HostDosFiles files(drives);
    test::FakeDisplay display;
    test::FakeKeyboard keyboard;
    test::StringOutput out;
    Console console(display, keyboard, nullptr);
    ErrorPolicy policy(console, files, out, keyboard, false);
    std::string temp = settings_phase(files, policy, fault);
    EXPECT_FALSE(files.any_open());
    EXPECT_EQ(keyboard.waits, 0) << "fatal screen shown";
    return temp;
  }
};

struct SettingsCase {
  const char* what;
  // An empty string differs from nullopt: the first is a file of no bytes that gets overwritten,
  // the second a file that has to be created.
  std::optional<std::string> before;  // nullopt: no settings file
  bool read_only;
  std::string temp_directory;
  std::string after;
};

// Only CR LF ends the line. Blanks are kept, a slash does not count as the closing backslash, and
// text with bare LFs is taken whole, so "D:\A", LF, "D:\B", LF comes back complete with a
// backslash behind it. A leading 1Ah acts like an empty file.
TEST_F(SettingsPhaseTest, FirstLineOrDefault) {
  const std::string kDefaultFile = std::string("C:\\WINDOWS\\TEMP\r\n");
  // Fifteen characters of path and CR LF make 17 bytes; the file holds no closing backslash,
  // although the returned directory has one.
  ASSERT_EQ(kDefaultFile.size(), 17u);
  const SettingsCase cases[] = {
      {"no file", std::nullopt, false, "C:\\WINDOWS\\TEMP\\", kDefaultFile},
      {"empty file", "", false, "C:\\WINDOWS\\TEMP\\", kDefaultFile},
      {"lone 1Ah", "\x1a", false, "C:\\WINDOWS\\TEMP\\", kDefaultFile},
      {"other drive", "D:\\SCRATCH\r\n", false, "D:\\SCRATCH\\", "D:\\SCRATCH\r\n"},
      {"trailing backslash", "D:\\SCRATCH\\\r\n", false, "D:\\SCRATCH\\", "D:\\SCRATCH\\\r\n"},
      {"root", "C:\\\r\n", false, "C:\\", "C:\\\r\n"},
      {"one blank", " \r\n", false, " \\", " \r\n"},
      {"blanks and lower case", " d:\\tmp \r\n", false, " d:\\tmp \\", " d:\\tmp \r\n"},
      {"slash is not a backslash", "D:\\X/\r\n", false, "D:\\X/\\", "D:\\X/\r\n"},
      {"empty first line", "\r\nD:\\X\r\n", false, "C:\\WINDOWS\\TEMP\\", kDefaultFile},
      {"last line without CR LF", "D:\\LAST", false, "D:\\LAST\\", "D:\\LAST"},
      {"LF line ends", "D:\\A\nD:\\B\n", false, "D:\\A\nD:\\B\n\\", "D:\\A\nD:\\B\n"},
      {"read-only, empty first line", "\r\nkept\r\n", true, "C:\\WINDOWS\\TEMP\\", "\r\nkept\r\n"},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the file that the case before it left or created.
    std::filesystem::remove(host("CLWARDEN.DIR"));
    if (c.before) write_file("CLWARDEN.DIR", *c.before);
    // With mode 0444 the empty first line can be read but not replaced: the default still serves
    // the run and the file keeps its text.
    if (c.read_only) chmod(host("CLWARDEN.DIR").c_str(), 0444);
    EXPECT_EQ(run_phase(), c.temp_directory);
    EXPECT_EQ(read_file("CLWARDEN.DIR"), c.after);
    if (c.read_only) chmod(host("CLWARDEN.DIR").c_str(), 0644);
  }
}

// The second run meets the same empty file as the first, so it has to arrive at the default again
// by itself.
TEST_F(SettingsPhaseTest, ReadOnlyFileStaysUnchangedOnEveryRun) {
  write_file("CLWARDEN.DIR", "");
  chmod(host("CLWARDEN.DIR").c_str(), 0444);
  for (int run = 0; run < 2; ++run) EXPECT_EQ(run_phase(), "C:\\WINDOWS\\TEMP\\");
  EXPECT_EQ(read_file("CLWARDEN.DIR"), "");
}

TEST_F(SettingsPhaseTest, LowerCaseHostFileIsTheSettingsFile) {
  write_file("clwarden.dir", "D:\\LOWER\r\n");
  EXPECT_EQ(run_phase(), "D:\\LOWER\\");
  // On a host that tells case apart, a missed lookup would have created a second file under the
  // upper-case name.
  EXPECT_FALSE(exists("CLWARDEN.DIR"));
}

// With drive C not ready every step fails tolerably; the default serves the run.
TEST_F(SettingsPhaseTest, DriveNotReadyGivesTheDefault) {
  setenv("CLEARWARDEN_DRIVE_C", (root() / "missing").c_str(), 1);
  SettingsFault fault;
  EXPECT_EQ(run_phase(&fault), "C:\\WINDOWS\\TEMP\\");
  // A drive that is not ready is no fault of the settings file, so none is reported.
  EXPECT_FALSE(fault.any());
}

// A settings file that is there and no regular file it can read is never replaced and
// never taken for a missing one; the phase says which, with the host's error where the
// host gave one. Only a missing file is written with the default.
TEST_F(SettingsPhaseTest, AFileThatIsThereButCannotBeReadIsNeverReplaced) {
  const std::filesystem::path settings = host("CLWARDEN.DIR");
  // Two of these would hang a careless reader: opening a FIFO for reading normally waits for a
  // writer, and /dev/zero never reaches an end. That run_phase returns at all is part of the
  // check.
  struct Case {
    const char* what;
    std::function<void()> make;
    SettingsFault::Stage stage;
  } cases[] = {
      {"missing", [] {}, SettingsFault::Stage::kNone},
      {"a folder", [&] { std::filesystem::create_directory(settings); },
       SettingsFault::Stage::kOpen},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(settings.c_str(), 0644), 0); },
       SettingsFault::Stage::kOpen},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", settings); },
       SettingsFault::Stage::kOpen},
      {"a dangling link", [&] { std::filesystem::create_symlink("nowhere", settings); },
       SettingsFault::Stage::kOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes a link itself and does not follow it, so /dev/zero is left alone.
    std::filesystem::remove_all(settings);
    c.make();
    // symlink_status looks at the link, not at its target; following it would report the dangling
    // link as not found, and a link replaced by a file could go unnoticed.
    const auto before = std::filesystem::symlink_status(settings).type();
    SettingsFault fault;
    const std::string temp = run_phase(&fault);
    EXPECT_EQ(fault.stage, c.stage);
    if (c.stage == SettingsFault::Stage::kNone) {
      EXPECT_EQ(temp, "C:\\WINDOWS\\TEMP\\");
      EXPECT_EQ(read_file("CLWARDEN.DIR"), "C:\\WINDOWS\\TEMP\r\n");
      continue;
    }
    EXPECT_EQ(fault.error, err::kPathFileAccess);
    EXPECT_EQ(std::filesystem::symlink_status(settings).type(), before);
  }
}

}  // namespace
}  // namespace cw
