// Shared by the tests of clearwarden-check: a drive C: with the built interpreter, a
// mapped temp drive T:, and a snapshot of folders that shows any change.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace cw::test {

namespace fs = std::filesystem;

// Every entry below `top` (the top included): its kind, mode, size, modification and
// status-change times to the nanosecond, its bytes or link target. Access times are left
// out: reading a file moves them, and the check reads.
inline std::map<std::string, std::string> exact_snapshot(const fs::path& top) {
  std::map<std::string, std::string> shot;
  auto describe = [](const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return std::string("gone");
    std::string text =
        std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
        std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + " ";
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      text += std::string(std::istreambuf_iterator<char>(in), {});
    } else if (S_ISLNK(st.st_mode)) {
      text += fs::read_symlink(path).string();
    }
    return text;
  };
  shot["."] = describe(top);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    shot[fs::relative(it->path(), top).string()] = describe(it->path());
  return shot;
}

class CheckTest : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    // The interpreter through a drive of its own, as the units reach it.
    setenv("CLEARWARDEN_DRIVE_Z", fs::path(built_interpreter_path()).parent_path().c_str(), 1);
    setenv("COMSPEC", "Z:\\COMMAND", 1);
    temp_ = map_drive('T');
    write_file("CLWARDEN.DIR", "T:\\\r\n");
  }
  void TearDown() override {
    unsetenv("CLEARWARDEN_DRIVE_Z");
    unsetenv("COMSPEC");
    TempDrive::TearDown();
  }

  const fs::path& temp() const { return temp_; }
  void put(const std::string& relative, const std::string& bytes = "data") const {
    fs::create_directories((temp_ / relative).parent_path());
    std::ofstream out(temp_ / relative, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // One unattended run of the program, which must not end on its fatal screen.
  void run() const {
    const ProgramResult result = run_program(program_path(), {});
    ASSERT_EQ(result.exit_status, 0) << result.output;
    ASSERT_EQ(result.output.find("awry"), std::string::npos) << result.output;
    wait_for_next_clock_tick();
  }

 private:
  fs::path temp_;
};

}  // namespace cw::test
