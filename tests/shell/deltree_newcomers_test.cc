// DELTREE as the run starts it, on a tree into which thousands of files arrived after the
// listing: its walks side by side keep them all at once, and the command's log and the
// counts it hands the run name each one exactly once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "host/unique_fd.h"
#include "log/run_log.h"
#include "log/run_tally.h"
#include "safety/listing_record.h"
#include "safety/newcomer_rule.h"
#include "shell/interpreter.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

constexpr int kSubtrees = 16;
constexpr int kOldFiles = 40;    // per subtree: 1 to 40 bytes, half of them one level down
constexpr int kNewcomers = 400;  // per subtree, half of them one level down

// The bytes of the blocks that a file takes, as the host counts them.
std::uint64_t blocks_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the environment that the run gives the commands it starts, and takes it away again.
class CommandEnvironment {
 public:
  explicit CommandEnvironment(std::vector<std::pair<std::string, std::string>> variables)
      : variables_(std::move(variables)) {
    for (const auto& [name, value] : variables_) setenv(name.c_str(), value.c_str(), 1);
  }
  ~CommandEnvironment() {
    for (const auto& variable : variables_) unsetenv(variable.first.c_str());
  }
  CommandEnvironment(const CommandEnvironment&) = delete;
  CommandEnvironment& operator=(const CommandEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> variables_;
};

class DeltreeNewcomers : public test::TempDrive {
 protected:
  // Runs `line` in this process as the interpreter does, with standard error (the run's log)
  // going to `log`; returns what the command wrote on its output.
  std::string run_with_log(const std::string& line, const fs::path& log) const {
    const fs::path captured = root().parent_path() / "captured.txt";
    UniqueFd out(::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    UniqueFd err(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    UniqueFd saved(::dup(STDERR_FILENO));
    EXPECT_TRUE(out.valid() && err.valid() && saved.valid());
    // A sanitizer's report goes to the test's own standard error, not into the log.
    report_to(saved.get());
    ::dup2(err.get(), STDERR_FILENO);
    run_command_line(line, out.get(), {});
    ::dup2(saved.get(), STDERR_FILENO);
    report_to(STDERR_FILENO);
    return read_all(captured);
  }

  static void report_to([[maybe_unused]] int fd) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::uintptr_t>(fd)));
#endif
  }
};

TEST_F(DeltreeNewcomers, WalksSideBySideKeepThousandsOfNewcomersAndEachIsToldOnce) {
  std::vector<std::string> left = {"T"};
  std::uint64_t old_blocks = 0;  // what removing the old files gives back
  for (int i = 0; i < kSubtrees; ++i) {
    const std::string sub = "T/D" + std::to_string(i);
    left.insert(left.end(), {sub, sub + "/INNER"});
    fs::create_directories(host("WINDOWS/TEMP/" + sub + "/INNER"));
    for (int n = 1; n <= kOldFiles; ++n) {
      const std::string old =
          "WINDOWS/TEMP/" + sub + (n % 2 ? "/INNER" : "") + "/OLD" + std::to_string(n);
      write_file(old, std::string(static_cast<std::size_t>(n), 'o'));
      old_blocks += blocks_of(host(old));
    }
  }
  // The listing that recorded T, with every folder in it; then the files that came since.
  write_index("T\\\r\n");
  std::set<std::string> newcomers;
  for (int i = 0; i < kSubtrees; ++i) {
    for (int n = 0; n < kNewcomers; ++n) {
      const std::string name =
          "T/D" + std::to_string(i) + (n % 2 ? "/INNER" : "") + "/NEW" + std::to_string(n);
      write_file("WINDOWS/TEMP/" + name, "new");
      newcomers.insert(host("WINDOWS/TEMP/" + name).string());
      left.push_back(name);
    }
  }
  // The rule as the run hands it to the command, which finds the folders in the record.
  UniqueFd root_fd(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const StoredRecord stored = read_listing_record(root_fd.get());
  ASSERT_EQ(stored.state, RecordState::kValid);
  const fs::path tally = root().parent_path() / "tally.txt";
  UniqueFd tally_fd(::open(tally.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(tally_fd.valid());
  const fs::path log = root().parent_path() / "log.txt";
  std::string output;
  {
    const CommandEnvironment environment(
        {{kNewcomerRuleVariable, newcomer_rule_of(stored.record, false).text()},
         {kTallyFdVariable, std::to_string(tally_fd.get())},
         {kLogVariable, "stderr"}});
    output = run_with_log("DELTREE /Y C:\\WINDOWS\\TEMP\\T", log);
  }
  EXPECT_EQ(output, " Some entries could not be removed\r\n");

  // The log: one line for each newcomer, and no other.
  std::istringstream lines(read_all(log));
  std::multiset<std::string> logged;
  for (std::string line; std::getline(lines, line);) logged.insert(line);
  std::multiset<std::string> expected;
  for (const std::string& path : newcomers)
    expected.insert("clearwarden: kept " + path + ": " + std::string(kNewcomerReason));
  EXPECT_EQ(logged.size(), expected.size());
  EXPECT_TRUE(logged == expected) << "the log does not name each newcomer once";
  // The counts for the run's summary: every newcomer kept, every old file's blocks freed, no tree.
  RunTally counted;
  counted.add_child_text(read_all(tally));
  EXPECT_EQ(counted.kept, (std::map<std::string, std::uint64_t>{{"newcomer", newcomers.size()}}));
  EXPECT_GT(old_blocks, 0u);
  EXPECT_EQ(counted.bytes_freed, old_blocks);
  EXPECT_EQ(counted.deleted_files, 0u);
  EXPECT_EQ(counted.deleted_trees, 0u);
  // What stays: the newcomers and the folders above them.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(test::entries_below(host("WINDOWS/TEMP")), left);
}

}  // namespace
}  // namespace cw
