// Shared test fixtures: a scratch folder inside the build tree mapped as drive C:.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dos_error.h"
#include "safety/newcomer_rule.h"

namespace cw::test {

// A fresh, empty folder for one test, below the build tree's scratch folder. Removed
// (links never followed) when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A scratch folder mapped as drive C: (CLEARWARDEN_DRIVE_C) for the test's lifetime.
// HOME and XDG_DATA_HOME point into the scratch folder too, so that nothing can reach a
// real home folder. CLEARWARDEN_LOG_LEVEL is info: a run's log holds every line.
class TempDrive : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The host folder behind drive C:.
  const std::filesystem::path& root() const { return drive_; }
  // Host path of a DOS-relative name under the drive root ("WINDOWS/TEMP").
  std::filesystem::path host(std::string_view relative) const { return drive_ / relative; }
  void write_file(std::string_view relative, std::string_view bytes) const;
  std::string read_file(std::string_view relative) const;
  bool exists(std::string_view relative) const;
  // Maps another drive letter onto a fresh folder and returns it.
  std::filesystem::path map_drive(char letter);
  // Moves the moment of the listing record on drive C: by `seconds`, as a clock that ran
  // that far ahead (or behind) would have written it, in this boot or (kAnother) in one
  // before it. False without a valid record (or, for kAnother, one without its boot).
  enum class Boot { kThis, kAnother };
  bool move_listing_moment(long seconds, Boot boot = Boot::kThis) const;
  // Writes the index file as a run that listed `listed_folder` (default: C:\WINDOWS\TEMP)
  // just now would have left it: `lines`, and beside it the record of that listing, whose
  // moment lies after every entry made so far, with the folder's directories.
  void write_index(std::string_view lines, const std::filesystem::path& listed_folder) const;
  void write_index(std::string_view lines) const;

 private:
  std::unique_ptr<ScratchDir> scratch_;
  std::filesystem::path drive_;
  std::string saved_[6];
  bool had_[6] = {};
  std::string mapped_letters_;
};

// Runs a program with arguments and extra environment strings ("NAME=value"), standard
// input from /dev/null and standard output and error into the returned text. No
// controlling terminal is handed on (setsid), as under cron.
struct ProgramResult {
  int exit_status = -1;
  std::string output;
};
// Waits for the clock tick that the test's own entries were born in to pass first: an entry
// born in the tick in which a listing begins counts as a newcomer, which a test that made
// it just before the run does not mean.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args);

// Returns once the clock that a listing's moment is read from has passed every time stamp
// that an entry made so far can have.
void wait_for_next_clock_tick();

// The newcomer rule of a listing of the folder open at `folder_fd` that begins now: its
// moment, and the directories below the folder as the census after it finds them.
NewcomerRule rule_of_listing_now(int folder_fd);

// Runs `action` and returns the DOS error number it raised, 0 for none.
template <typename F>
int error_of(F&& action) {
  try {
    action();
  } catch (const DosError& failure) {
    return failure.number();
  }
  return 0;
}

// A listing line with the name in columns 1-8, the extension in 10-12 and the type in
// 16-20, then `tail` from column 21 on.
inline std::string listing_columns(std::string name, std::string ext, std::string type,
                                   std::string tail = "") {
  name.resize(8, ' ');
  ext.resize(3, ' ');
  type.resize(5, ' ');
  return name + " " + ext + "   " + type + tail;
}

// Whether CLEARWARDEN_LARGE_TESTS=1 asks for the long, large cases too.
bool large_tests();

// Path of a file written by the build next to the tests.
// Every entry below `top`, links not followed, as sorted relative paths.
std::vector<std::string> entries_below(const std::filesystem::path& top);

// Whether the tests run under the address sanitizer, whose runtime holds descriptors of its
// own: a test of a tight open-file limit cannot leave the program what it counts on.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

std::string program_path();            // clearwarden
std::string built_interpreter_path();  // command

}  // namespace cw::test
