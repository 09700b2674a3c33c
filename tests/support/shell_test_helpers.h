// Helpers for the interpreter's tests: running it, splitting its output into lines, and
// building host entries that std::filesystem cannot make.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace cw::test {

// Runs the built interpreter with "/C" and one command line; returns what it wrote.
inline std::string run_interpreter(const std::string& line) {
  const ProgramResult result = run_program(built_interpreter_path(), {"/C", line});
  EXPECT_EQ(result.exit_status, 0) << line;
  return result.output;
}

// The lines of interpreter output, each of which must end in CR LF. A lone "\n" or "\r"
// (a line broken in two) fails the test.
inline std::vector<std::string> crlf_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "output does not end in CR LF: " << text;
      break;
    }
    std::string_view line = text.substr(0, end);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string_view::npos) << "broken line: " << line;
    lines.emplace_back(line);
    text.remove_prefix(end + 2);
  }
  return lines;
}

inline bool is_entry_line(std::string_view line) {
  return !line.empty() && line.front() != ' ' && line.front() != '.';
}

// A tmpfs mounted on `where` for the guard's lifetime; mounted() is false where the test
// may not mount (not root, no CAP_SYS_ADMIN), and the caller should skip.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::filesystem::path& where) : where_(where) {
    std::filesystem::create_directories(where_);
    mounted_ = ::mount("none", where_.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

}  // namespace cw::test
