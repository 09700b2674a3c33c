// The built program over a mixed folder, with the tree commands started ahead (COMSPEC
// names the interpreter beside the program) and one at a time (COMSPEC names a copy of it,
// which the run does not know to wait at the gate): the screen, the log, the index and what
// is left are the same, with no limit and under 16 descriptors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' runtime holds descriptors of its own: under 16 it cannot work.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class TreeLinesAheadRun : public test::SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    logs_ = std::make_unique<test::ScratchDir>();
  }
  void TearDown() override {
    logs_.reset();
    SafetyTest::TearDown();
  }

  enum class Interpreter { kOwn, kCopy };
  void use(Interpreter interpreter) {
    fs::remove(host("COMMAND.COM"));
    if (interpreter == Interpreter::kOwn)
      fs::create_symlink(test::built_interpreter_path(), host("COMMAND.COM"));
    else
      fs::copy_file(test::built_interpreter_path(), host("COMMAND.COM"));
  }

  // Trees and files as the first run records them; then newcomers in two of the trees, and
  // `added` index lines (by hand).
  void make_folder(const std::string& added) {
    fs::remove_all(temp_host());
    fs::create_directories(temp_host());
    for (int i = 1; i <= 6; ++i) {
      const std::string tree = "T" + std::to_string(i);
      make_dir(temp(tree + "/DEEP"));
      make(temp(tree + "/F.TXT"));
      make(temp(tree + "/DEEP/G.TXT"));
    }
    make_dir(temp("SUB/INNER"));
    make(temp("SUB/INNER/I.TXT"));
    make(temp("A.TXT"));
    make(temp("RO.TXT"));
    fs::permissions(temp_host("RO.TXT"), fs::perms::owner_read, fs::perm_options::replace);
    fs::remove(host("CLWARDEN.IDX"));
    run();
    write_file("CLWARDEN.IDX", read_file("CLWARDEN.IDX") + added);
    test::wait_for_next_clock_tick();
    make(temp("T3/NEW.TXT"), "newcomer");
    make_dir(temp("T4/NEWDIR"));
    make(temp("T4/NEWDIR/N.TXT"), "newcomer");
  }

  struct Seen {
    test::RunOutcome run;
    std::string index;
    std::map<std::string, std::string> left;
  };
  Seen second_run(Interpreter interpreter, const std::string& added,
                  long long open_files_limit = -1) {
    use(Interpreter::kOwn);
    make_folder(added);
    use(interpreter);
    test::LaunchOptions options;
    options.environment = {"CLEARWARDEN_LOG_LEVEL=info"};
    options.open_files_limit = open_files_limit;
    Seen seen;
    seen.run = test::run_apart(logs_->path(), options);
    seen.index = read_file("CLWARDEN.IDX");
    seen.left = test::snapshot(temp_host());
    return seen;
  }

  std::unique_ptr<test::ScratchDir> logs_;
};

// The log without its line of how many processes could not be read: processes of the
// machine that end while a run reads /proc are counted there, whichever way it runs.
std::string without_process_counts(const std::string& log) {
  std::string kept;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    end = end == std::string::npos ? log.size() : end + 1;
    const std::string_view line(log.data() + start, end - start);
    if (line.find(" processes could not be read ") == std::string_view::npos) kept += line;
    start = end;
  }
  return kept;
}

// A tree inside another named after it, and a tree named twice (whose second line finds no
// folder there); with 16 descriptors too, where no children start ahead.
TEST_F(TreeLinesAheadRun, TheScreenTheLogTheIndexAndWhatIsLeftAreThoseOfOneChildAtATime) {
  struct Case {
    const char* what;
    std::string added;
    long long open_files_limit;  // for both runs
  };
  const std::string nested = "SUB\\INNER\\\r\nT2\\\r\n";
  for (const Case& one : {Case{"no limit", nested, -1}, Case{"16 descriptors", nested, 16}}) {
    SCOPED_TRACE(one.what);
    if (kSanitized && one.open_files_limit >= 0) continue;
    const Seen ahead = second_run(Interpreter::kOwn, one.added, one.open_files_limit);
    const Seen alone = second_run(Interpreter::kCopy, one.added, one.open_files_limit);
    EXPECT_EQ(ahead.run.exit_status, 0);
    EXPECT_EQ(alone.run.exit_status, 0);
    EXPECT_EQ(ahead.run.out, alone.run.out);
    EXPECT_EQ(without_process_counts(ahead.run.err), without_process_counts(alone.run.err));
    EXPECT_EQ(ahead.index, alone.index);
    EXPECT_EQ(ahead.left, alone.left);
    // What one child at a time leaves, for the record: the read-only file, the newcomers and
    // the trees above them.
    std::set<std::string> left;
    for (const auto& [path, what] : alone.left) left.insert(path);
    EXPECT_EQ(left, (std::set<std::string>{"RO.TXT", "T3", "T3/NEW.TXT", "T4", "T4/NEWDIR",
                                           "T4/NEWDIR/N.TXT"}));
    EXPECT_NE(alone.run.err.find("cleaning done"), std::string::npos) << alone.run.err;
  }
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
