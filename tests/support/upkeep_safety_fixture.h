// The fixture of the attack tests: the built program on a temporary drive, with a folder
// outside the drive (another scratch folder) whose every entry, mode and byte is compared
// after the runs, and the rest of drive C: compared the same way.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "test_support.h"

namespace cw::test {

namespace fs = std::filesystem;

// Every entry below `top` (links not followed, mount points not entered) as
// "type mode links contents-or-target", keyed by the path relative to `top`.
inline std::map<std::string, std::string> snapshot(const fs::path& top,
                                                   std::string_view skip_prefix = {}) {
  std::map<std::string, std::string> shot;
  struct stat top_st {};
  if (lstat(top.c_str(), &top_st) != 0) return shot;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), top).string();
    if (!skip_prefix.empty() && relative.rfind(skip_prefix, 0) == 0) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " ";
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      text += std::string(std::istreambuf_iterator<char>(in), {});
    } else if (S_ISLNK(st.st_mode)) {
      text += fs::read_symlink(it->path()).string();
    }
    if (S_ISDIR(st.st_mode) && st.st_dev != top_st.st_dev) it.disable_recursion_pending();
    shot[relative] = text;
  }
  return shot;
}

class SafetyTest : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    fs::create_symlink(built_interpreter_path(), host("COMMAND.COM"));
    outside_ = std::make_unique<ScratchDir>();
    fs::create_directories(outside_dir() / "nested" / "deeper");
    put(outside_dir() / "keep.txt", "keep", 0640);
    put(outside_dir() / "readonly.txt", "read only", 0444);
    put(outside_dir() / "nested" / "inner.txt", "inner", 0600);
    put(outside_dir() / "nested" / "deeper" / "leaf.txt", "leaf", 0644);
    write_file("BYSTANDR.TXT", "on drive C: but outside the temp directory");
    fs::create_directories(host("WINDOWS/SYSTEM"));
    write_file("WINDOWS/SYSTEM/DRIVER.SYS", "driver");
    outside_before_ = snapshot(outside_dir());
  }

  void TearDown() override {
    outside_.reset();
    TempDrive::TearDown();
  }

  static void put(const fs::path& path, std::string_view bytes, mode_t mode) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  }

  const fs::path& outside_dir() const { return outside_->path(); }
  fs::path temp_host(std::string_view name = {}) const {
    return host("WINDOWS/TEMP") / std::string(name);
  }
  std::string temp(std::string_view name) const { return "WINDOWS/TEMP/" + std::string(name); }
  void make(std::string_view relative, std::string_view bytes = "data") {
    write_file(relative, bytes);
  }
  void make_dir(std::string_view relative) { fs::create_directories(host(relative)); }

  // One unattended run; expects exit status 0 and, unless told otherwise, no fatal screen.
  ProgramResult run(bool fatal_expected = false) {
    ProgramResult result = run_program(program_path(), {});
    EXPECT_EQ(result.exit_status, 0) << result.output;
    if (!fatal_expected) {
      EXPECT_EQ(result.output.find("awry"), std::string::npos) << result.output;
    }
    return result;
  }

  // The folder outside the drive is exactly as SetUp left it.
  void expect_outside_untouched() const {
    EXPECT_EQ(snapshot(outside_dir()), outside_before_) << "the folder outside the drive changed";
  }
  // Drive C: outside the temp directory, less the program's own three files.
  std::map<std::string, std::string> drive_outside_temp() const {
    std::map<std::string, std::string> shot = snapshot(root(), "WINDOWS/TEMP");
    for (const char* own : {"CLWARDEN.DIR", "CLWARDEN.IDX", "CLWARDEN.$$$", ".clwarden-listing",
                            ".clwarden-listing.new", "WINDOWS/TEMP"})
      shot.erase(own);
    return shot;
  }

 private:
  std::unique_ptr<ScratchDir> outside_;
  std::map<std::string, std::string> outside_before_;
};

}  // namespace cw::test
