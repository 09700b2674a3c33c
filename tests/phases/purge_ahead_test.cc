// The purge with its plain file lines deleted ahead of their steps, side by side, against
// the same purge with every line deleted at its own step: what a user sees is the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "drives/drive_map.h"
#include "fakes.h"
#include "file_services/deletions_ahead_on_host.h"
#include "file_services/host_dos_files.h"
#include "host/host_calls.h"
#include "host/unique_fd.h"
#include "phases/upkeep_phases.h"
#include "run/console.h"
#include "run/error_policy.h"
#include "stopping_guards.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTemp = "C:\\WINDOWS\\TEMP\\";
constexpr unsigned kThreads = 4;

std::string numbered(int i) {
  std::string digits = std::to_string(i);
  return "F" + std::string(4 - digits.size(), '0') + digits + ".DAT";
}

// The watcher's calls, in order, each with the entry line the screen showed at that moment.
class RecordedEvents : public FileEvents {
 public:
  explicit RecordedEvents(const test::StringOutput& screen) : screen_(screen) {}
  void deleted(std::string_view path, std::uint64_t) override {
    lines.push_back(shown() + " | deleted " + fs::path(path).filename().string());
  }
  void kept(std::string_view path, KeepReason, std::string_view why) override {
    lines.push_back(shown() + " | kept " + fs::path(path).filename().string() + ": " +
                    std::string(why));
  }
  std::vector<std::string> lines;

 private:
  // The last line printed.
  std::string shown() const {
    std::string_view text = screen_.text;
    if (text.ends_with("\r\n")) text.remove_suffix(2);
    const std::size_t start = text.rfind("\r\n");
    return std::string(start == std::string_view::npos ? text : text.substr(start + 2));
  }
  const test::StringOutput& screen_;
};

using test::StoppingGuards;

// Runs a hook before every status call on an entry of the temp folder, on whichever thread
// makes it, and puts the real call back when it goes.
class StatusHook {
 public:
  using Hook = std::function<void(std::string_view name)>;
  explicit StatusHook(Hook hook) {
    hook_() = std::move(hook);
    host_calls().statx = hooked;
  }
  ~StatusHook() {
    host_calls().statx = real_host_calls().statx;
    hook_() = nullptr;
  }

 private:
  static Hook& hook_() {
    static Hook hook;
    return hook;
  }
  static int hooked(int dir_fd, const char* path, int flags, unsigned mask, struct statx* out) {
    if (*path != '\0') hook_()(path);
    return real_host_calls().statx(dir_fd, path, flags, mask, out);
  }
};

struct Outcome {
  std::string screen;
  std::vector<std::string> events;
  std::set<std::string> left;  // what the temp folder holds after the pass
  std::vector<std::string> commands;
};

class PurgeAhead : public test::TempDrive {
 protected:
  fs::path temp() const { return root() / "WINDOWS" / "TEMP"; }
  void make(std::string_view name) const { std::ofstream(temp() / name) << "data"; }

  // The recorded entries, and the index lines that name them, then the moment of the
  // listing; `newcomers` are made after it.
  void prepare(const std::string& index, const std::vector<std::string>& old_files,
               const std::vector<std::string>& newcomers) {
    fs::remove_all(temp());
    fs::create_directories(temp() / "EMPTY");
    fs::create_directories(temp() / "FULL");
    fs::create_directories(temp() / "D1");
    make("FULL/INSIDE.TXT");
    for (const std::string& name : old_files) make(name);
    fs::permissions(temp() / "RO.TXT", fs::perms::owner_read, fs::perm_options::replace);
    write_file("CLWARDEN.IDX", index);
    test::wait_for_next_clock_tick();
    rule_ = test::rule_of_listing_now(open_temp().get());
    test::wait_for_next_clock_tick();
    for (const std::string& name : newcomers) make(name);
  }
  UniqueFd open_temp() const { return UniqueFd(::open(temp().c_str(), O_RDONLY | O_DIRECTORY)); }

  Outcome purge(bool ahead, StoppingGuards* guards = nullptr) {
    const std::function<bool()> stopping = [guards] { return guards && guards->stop; };
    const DriveMap drives = DriveMap::from_environment();
    HostDosFiles files(drives);
    files.set_newcomer_rule(rule_);
    test::FakeDisplay display;
    test::FakeKeyboard keyboard;
    test::StringOutput screen;
    test::StringOutput standard_output;
    Console console(display, keyboard, &screen);
    ErrorPolicy policy(console, files, standard_output, keyboard, false);
    RecordedEvents events(screen);
    files.set_events(&events);
    Outcome outcome;
    Upkeep upkeep{console, files,
                  [&outcome](std::string_view line) { outcome.commands.emplace_back(line); },
                  guards};
    if (ahead)
      upkeep.deletions_ahead = [&] { return start_deletions_ahead(files, kThreads, stopping); };
    purge_pass(upkeep, policy, TempFolder{kTemp});
    outcome.screen = screen.text;
    outcome.events = events.lines;
    for (const auto& entry : fs::directory_iterator(temp()))
      outcome.left.insert(entry.path().filename().string());
    return outcome;
  }

  std::optional<NewcomerRule> rule_;
};

// A mixed folder: plain names, a read-only file, a name given twice and in lower case,
// missing names, a pattern that meets a newcomer, subdirectories, a directory named as a
// file, a newcomer that took a recorded name, an empty line and a line that names nothing.
TEST_F(PurgeAhead, AMixedFolderComesOutAsWithOneThread) {
  std::string index;
  std::vector<std::string> old_files = {"RO.TXT", "A.TXT", "X.LOG", "Y.LOG", "LAST.TXT"};
  for (int i = 0; i < 300; ++i) {
    old_files.push_back(numbered(i));
    index += numbered(i) + "\r\n";
    if (i == 40) index += "RO.TXT\r\nA.TXT\r\na.txt\r\nMISSING.TXT\r\nNEW.TXT\r\n";
    if (i == 90) index += "EMPTY\\\r\n*.LOG\r\nFULL\\\r\nD1\r\n\r\n..\\OUT\r\n";
    if (i == 95) index += "X.LOG\r\n";  // the pattern's step has deleted it by now
    if (i == 200) index += "f0150.dat\r\nNEW.TXT\r\n";
  }
  index += "LAST.TXT\r\n";
  const std::vector<std::string> newcomers = {"NEW.TXT", "Z.LOG"};

  prepare(index, old_files, newcomers);
  const Outcome alone = purge(false);
  prepare(index, old_files, newcomers);
  const std::thread::id calling = std::this_thread::get_id();
  std::atomic<int> by_the_pool{0};
  std::optional<StatusHook> hook(std::in_place, [&](std::string_view) {
    if (std::this_thread::get_id() != calling) ++by_the_pool;
  });
  const Outcome side_by_side = purge(true);
  hook.reset();
  // The pool did work ahead of the steps.
  EXPECT_GT(by_the_pool, 100);

  EXPECT_EQ(side_by_side.screen, alone.screen);
  EXPECT_EQ(side_by_side.events, alone.events);
  EXPECT_EQ(side_by_side.left, alone.left);
  EXPECT_EQ(side_by_side.commands, alone.commands);
  // What one thread does, for the record: the read-only file, the newcomers, the folder
  // with a file inside and the directory named as a file stay; the rest went.
  EXPECT_EQ(alone.left, (std::set<std::string>{"D1", "FULL", "NEW.TXT", "RO.TXT", "Z.LOG"}));
}

// A recorded name taken by a newcomer after the pool has looked the line up, just before a
// thread of the pool asks for the entry's status: the newcomer stays, and the step of that
// line, not another, says so.
TEST_F(PurgeAhead, ANewcomerThatTakesARecordedNameWhileThePoolWorksAheadIsKept) {
  std::string index;
  std::vector<std::string> old_files = {"RO.TXT"};
  for (int i = 0; i < 400; ++i) {
    old_files.push_back(numbered(i));
    index += numbered(i) + "\r\n";
  }
  prepare(index, old_files, {});
  const std::string taken = numbered(200);
  std::atomic<bool> swapped{false};
  const fs::path path = temp() / taken;
  StatusHook hook([&](std::string_view name) {
    if (name != taken || swapped.exchange(true)) return;
    fs::remove(path);
    std::ofstream(path) << "newcomer";
  });
  const Outcome outcome = purge(true);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(outcome.left, (std::set<std::string>{"D1", "EMPTY", "FULL", "RO.TXT", taken}));
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "newcomer");
  const auto kept = std::find_if(outcome.events.begin(), outcome.events.end(), [&](auto& line) {
    return line.find("| kept " + taken) != std::string::npos;
  });
  ASSERT_NE(kept, outcome.events.end());
  EXPECT_EQ(kept->substr(0, kept->find(" | ")), "Deleting: " + taken + std::string(12, ' '));
  EXPECT_NE(kept->find(kNewcomerReason), std::string::npos) << *kept;
}

// A read-only file among many: it is told as kept at its own step, between the lines before
// and after it, while the lines around it went.
TEST_F(PurgeAhead, AReadOnlyFileIsReportedAtItsOwnStep) {
  std::string index;
  std::vector<std::string> old_files = {"RO.TXT"};
  for (int i = 0; i < 300; ++i) {
    old_files.push_back(numbered(i));
    index += numbered(i) + "\r\n";
    if (i == 150) index += "RO.TXT\r\n";
  }
  prepare(index, old_files, {});
  const Outcome outcome = purge(true);
  const auto at = [&](std::string_view text) {
    return std::find_if(outcome.events.begin(), outcome.events.end(),
                        [&](auto& line) { return line.find(text) != std::string::npos; });
  };
  const auto kept = at("| kept RO.TXT");
  ASSERT_NE(kept, outcome.events.end());
  EXPECT_EQ(kept->substr(0, kept->find(" | ")), "Deleting: RO.TXT" + std::string(12, ' '));
  EXPECT_EQ(kept - at("| deleted " + numbered(150)), 1);
  EXPECT_EQ(at("| deleted " + numbered(151)) - kept, 1);
  EXPECT_EQ(outcome.left, (std::set<std::string>{"D1", "EMPTY", "FULL", "RO.TXT"}));
}

// A termination request while the pool works: the lines under way finish, no further one is
// taken up, and every entry that went is told.
TEST_F(PurgeAhead, ATerminationRequestDuringThePoolsWorkDeletesNothingAfterWhatIsUnderWay) {
  constexpr int kLines = 2000;
  std::string index;
  std::vector<std::string> old_files = {"RO.TXT"};
  for (int i = 0; i < kLines; ++i) {
    old_files.push_back(numbered(i));
    index += numbered(i) + "\r\n";
  }
  prepare(index, old_files, {});
  StoppingGuards guards;
  std::mutex mutex;
  int looked_at_after = 0;
  StatusHook hook([&](std::string_view name) {
    if (!name.starts_with("F")) return;
    const std::lock_guard<std::mutex> lock(mutex);
    if (guards.stop) ++looked_at_after;
    if (name == numbered(300)) guards.stop = true;
  });
  const Outcome outcome = purge(true, &guards);
  ASSERT_TRUE(guards.stop);
  // Each thread of the pool had at most one line under way, and the step at most its own.
  EXPECT_LE(looked_at_after, static_cast<int>(kThreads) + 1);
  std::set<std::string> told;
  for (const std::string& line : outcome.events)
    if (line.find("| deleted ") != std::string::npos)
      told.insert(line.substr(line.find("| deleted ") + 10));
  int gone = 0;
  for (int i = 0; i < kLines; ++i) {
    const bool went = !outcome.left.count(numbered(i));
    gone += went;
    EXPECT_EQ(told.count(numbered(i)) == 1, went) << numbered(i);
  }
  EXPECT_GT(gone, 0);
  EXPECT_LT(gone, kLines / 2);
  // The pass ends as it always does: row 10 blanked.
  EXPECT_TRUE(outcome.screen.ends_with(std::string(40, ' ') + "\r\n"));
}

}  // namespace
}  // namespace cw
