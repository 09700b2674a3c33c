// Interrupted and failing writers: an index cut where an interrupted writer would leave
// it, the program stopped by real signals at moments spread over a run, and writes that
// fail for lack of room. Afterwards the index and the listing hold whole lines only, and
// no entry that a torn line would name is ever deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/unique_fd.h"
#include "phases/listing_cutter.h"
#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

using test::large_tests;

// "F00000", "F00001", ...: plain 8.3 names that show as themselves.
std::string numbered(int i, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "F%0*d", digits, i);
  return text;
}

class WholeLineAttack : public test::SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    logs_ = std::make_unique<test::ScratchDir>();
  }
  void TearDown() override {
    logs_.reset();
    SafetyTest::TearDown();
  }

  // Creates the empty files `names` in `dir` where they are missing.
  static void fill(const fs::path& dir, const std::vector<std::string>& names) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid()) << dir;
    for (const std::string& name : names) {
      UniqueFd file(openat(fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(file.valid()) << name;
    }
  }

  // What an index written now would hold for the folder `dos_folder`: the names of its
  // listing by the built interpreter, as the index rebuild records them.
  static std::set<std::string> listed_names(const std::string& dos_folder) {
    const test::ProgramResult listing =
        test::run_program(test::built_interpreter_path(), {"/C", "DIR " + dos_folder});
    std::set<std::string> names;
    for (const std::string& line : test::crlf_lines(listing.output)) {
      if (is_skipped_listing_line(line)) continue;
      std::string name(listing_name(line));
      const std::string_view extension = listing_extension(line);
      if (!extension.empty()) name += "." + std::string(extension);
      if (listing_type(line) == "<DIR>") name += '\\';
      names.insert(name);
    }
    return names;
  }

  // The lines of `index` that name nothing the folder holds (torn or stale names), with
  // the host name a newcomer would need to be taken for each.
  static std::vector<std::string> nameless_lines(const std::string& index,
                                                 const std::set<std::string>& listed) {
    std::vector<std::string> nameless;
    for (std::string line : test::crlf_lines(index)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || listed.count(line)) continue;
      nameless.push_back(line);
    }
    return nameless;
  }

  // A newcomer for each of `names` (a directory for a name ending in "\"); returns the host
  // names that were created.
  static std::vector<std::string> plant_newcomers(const fs::path& dir,
                                                  const std::vector<std::string>& names) {
    std::vector<std::string> planted;
    for (std::string name : names) {
      const bool directory = !name.empty() && name.back() == '\\';
      if (directory) name.pop_back();
      if (name.empty() || name.find_first_of("/\\") != std::string::npos) continue;
      std::error_code ec;
      if (fs::exists(fs::symlink_status(dir / name, ec))) continue;
      if (directory) {
        fs::create_directory(dir / name);
      } else {
        put(dir / name, "newcomer", 0644);
      }
      planted.push_back(name);
    }
    return planted;
  }

  std::unique_ptr<test::ScratchDir> logs_;
};

// An index of a few thousand names written by a real run, cut at every 512-byte boundary
// and at a few odd offsets. The torn last line's text is given to a newcomer: it stays.
TEST_F(WholeLineAttack, AnIndexCutAnywhereNeverDeletesWhatItsTornLineNames) {
  constexpr int kCount = 2000;
  std::vector<std::string> names;
  for (int i = 0; i < kCount; ++i) names.push_back(numbered(i, 4));
  fill(temp_host(), names);
  run();
  const std::string full = read_file("CLWARDEN.IDX");
  ASSERT_EQ(full.size(), kCount * 7u);  // "F0000" CR LF
  const std::set<std::string> recorded(names.begin(), names.end());

  std::vector<std::size_t> cuts = {1, 2, 3, 5, 6, 7, 8, 13, 999, full.size() - 2, full.size() - 1};
  for (std::size_t at = 512; at < full.size(); at += 512) cuts.push_back(at);
  for (std::size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    fill(temp_host(), names);
    const std::string index = full.substr(0, cut);
    const std::vector<std::string> lines = test::crlf_lines(index);
    std::string torn = index.size() >= 2 && index.substr(index.size() - 2) == "\r\n" ? std::string()
                                                                                     : lines.back();
    if (!torn.empty() && torn.back() == '\r') torn.pop_back();
    const bool planted = !torn.empty() && !recorded.count(torn);
    // Made before the listing's moment: only the handling of the torn line can keep it.
    if (planted) make(temp(torn), "planted");
    write_index(index);
    run();
    if (!torn.empty()) {
      EXPECT_TRUE(exists(temp(torn))) << "the torn line \"" << torn << "\" was acted on";
    }
    // The whole lines before it were acted on, and nothing else went.
    const std::size_t whole = torn.empty() ? lines.size() : lines.size() - 1;
    const std::set<std::string> acted_on(lines.begin(), lines.begin() + whole);
    for (const std::string& name : names)
      ASSERT_EQ(exists(temp(name)), !acted_on.count(name) || name == torn) << name;
    if (planted) fs::remove(temp_host(torn));
  }
  expect_outside_untouched();
}

// Real signals at moments spread over a run that purges thousands of entries and writes
// the index anew: SIGKILL to the whole process group (a power cut), SIGTERM to the
// program alone (a service stop), SIGHUP to the group (a terminal that went away).
TEST_F(WholeLineAttack, SignalsAtAnyMomentLeaveWholeLines) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const int count = large_tests() ? 20000 : 5000;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(numbered(i, 5));
  const std::set<std::string> all(names.begin(), names.end());
  fill(temp_host(), names);
  run();
  const std::string recorded = read_file("CLWARDEN.IDX");
  ASSERT_EQ(recorded.size(), count * 8u);
  auto reset = [&] {
    fill(temp_host(), names);
    // As if the last listing had seen the names made again: every recorded name is
    // deleted until the signal comes.
    write_index(recorded);
    std::error_code ec;
    fs::remove(host("CLWARDEN.$$$"), ec);
  };
  // How long the run under attack takes whole.
  reset();
  const auto start = std::chrono::steady_clock::now();
  run();
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(fs::is_empty(temp_host()));

  struct Attack {
    int signal;
    bool group;
  };
  const Attack attacks[] = {{SIGKILL, true}, {SIGTERM, false}, {SIGHUP, true}};
  constexpr int kMoments = 7;
  int stopped_in_the_purge = 0;
  for (const Attack& attack : attacks) {
    for (int moment = 1; moment <= kMoments; ++moment) {
      const auto delay = whole * moment / (kMoments + 1);
      SCOPED_TRACE(
          std::string(strsignal(attack.signal)) + " after " +
          std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
          " us");
      reset();
      test::Launch launch(logs_->path());
      ASSERT_TRUE(launch.started());
      // Counted from when the run can take the request: before, nothing could keep lines whole.
      ASSERT_TRUE(launch.wait_until_catching(SIGTERM));
      std::this_thread::sleep_for(delay);
      launch.signal(attack.signal, attack.group);
      const std::optional<test::RunOutcome> outcome = launch.wait();
      ASSERT_TRUE(outcome) << "the run did not end";
      // Orphaned interpreters come back to this process: reap them.
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      if (attack.signal == SIGKILL) {
        EXPECT_TRUE(outcome->exit_status == 128 + SIGKILL || outcome->exit_status == 0)
            << outcome->exit_status;
      } else {
        EXPECT_EQ(outcome->exit_status, 0) << outcome->err;
      }
      const std::string index = read_file("CLWARDEN.IDX");
      EXPECT_TRUE(test::only_whole_lines(index)) << "a torn index line";
      std::set<std::string> left;
      for (const auto& entry : fs::directory_iterator(temp_host()))
        left.insert(entry.path().filename().string());
      for (const std::string& line : test::crlf_lines(index))
        ASSERT_TRUE(all.count(line)) << "the index names what never was: " << line;
      if (exists("CLWARDEN.$$$")) {
        EXPECT_TRUE(test::only_whole_lines(read_file("CLWARDEN.$$$"))) << "a torn listing";
      }
      if (attack.signal != SIGKILL) {
        // The rebuild finished: the index is what the folder holds now, when the listing
        // command was not stopped itself (a group signal that came during the listing).
        const std::vector<std::string> lines = test::crlf_lines(index);
        const std::set<std::string> indexed(lines.begin(), lines.end());
        const bool in_the_purge = !left.empty() && left.size() < all.size();
        if (in_the_purge) ++stopped_in_the_purge;
        if (in_the_purge || !attack.group) {
          EXPECT_EQ(indexed, left) << left.size() << " left, " << indexed.size() << " recorded";
        } else {
          EXPECT_TRUE(std::includes(left.begin(), left.end(), indexed.begin(), indexed.end()));
        }
      }
      EXPECT_FALSE(exists("CLWARDEN.$$$") && attack.signal != SIGKILL)
          << "a listing left behind by a run that ended";
    }
  }
  // The moments are spread so that some requests come while the purge deletes.
  EXPECT_GT(stopped_in_the_purge, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  expect_outside_untouched();
}

// Writes that fail part-way (a file size limit, inherited by the interpreter: a write
// beyond it stops at the limit and the next one fails, as on a full disk): the listing and
// the index hold whole lines only, and a next run with room deletes no newcomer that takes
// a name no entry had. With SIGXFSZ at its default the signal ends the writer as well.
TEST_F(WholeLineAttack, WritesCutShortByAFileSizeLimit) {
  auto fill_temp = [&] {
    for (int i = 0; i < 900; ++i)
      make(temp("a rather long listed name " + std::to_string(i) + ".tmp"));
    for (int i = 0; i < 100; ++i) make(temp(numbered(i, 3)));
  };
  fill_temp();
  const std::set<std::string> listed = listed_names("C:\\WINDOWS\\TEMP\\");
  ASSERT_EQ(listed.size(), 1000u);
  // The listing is longer than the interpreter's 64 KiB output buffer: limits below, at and
  // beyond its first hand-over.
  for (bool ignored : {true, false}) {
    for (long long limit : {0LL, 1LL, 512LL, 4096LL, 65535LL, 65537LL, 80000LL}) {
      SCOPED_TRACE("file size limit " + std::to_string(limit) +
                   (ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ at its default"));
      std::error_code ec;
      fs::remove(host("CLWARDEN.IDX"), ec);
      fs::remove(host("CLWARDEN.$$$"), ec);
      test::LaunchOptions limited;
      limited.file_size_limit = limit;
      limited.ignore_file_size_signal = ignored;
      limited.discard_output = true;
      const test::RunOutcome outcome = test::run_apart(logs_->path(), limited);
      EXPECT_EQ(outcome.exit_status, 0);
      const std::string index = read_file("CLWARDEN.IDX");
      EXPECT_LE(index.size(), static_cast<std::size_t>(limit));
      EXPECT_TRUE(test::only_whole_lines(index)) << index;
      if (exists("CLWARDEN.$$$")) {
        EXPECT_TRUE(test::only_whole_lines(read_file("CLWARDEN.$$$")));
      }
      const std::vector<std::string> nameless = nameless_lines(index, listed);
      EXPECT_TRUE(nameless.empty()) << nameless.front();
      const std::vector<std::string> planted = plant_newcomers(temp_host(), nameless);
      // The next run has room: it deletes what the index names, and nothing planted.
      const auto drive_before = drive_outside_temp();
      run();
      for (const std::string& name : planted) EXPECT_TRUE(exists(temp(name))) << name;
      EXPECT_EQ(drive_outside_temp(), drive_before);
      // Put back what went, for the next limit.
      for (const auto& entry : fs::directory_iterator(temp_host())) fs::remove_all(entry.path());
      fill_temp();
    }
  }
  expect_outside_untouched();
}

// Drive C: on a small tmpfs that fills while the listing or the index is written; the
// temp folder on another drive, with long names that make a long listing.
TEST_F(WholeLineAttack, DriveCFullWhileTheListingOrTheIndexIsWritten) {
  const fs::path disk = root().parent_path() / "small_c";
  fs::create_directories(disk);
  if (::mount("none", disk.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN)";
  struct Unmount {
    fs::path where;
    ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
  } unmount{disk};
  const fs::path scratch = map_drive('T');
  // A listing longer than the interpreter's 64 KiB output buffer.
  auto fill_scratch = [&] {
    for (int i = 0; i < 1200; ++i)
      put(scratch / ("a long scratch file name that makes a long listing line " +
                     std::to_string(i) + ".tmp"),
          "", 0644);
  };
  fill_scratch();
  const std::set<std::string> listed = listed_names("T:\\");
  ASSERT_EQ(listed.size(), 1200u);
  const std::vector<std::string> environment = {
      "CLEARWARDEN_DRIVE_C=" + disk.string(),
      "CLEARWARDEN_DRIVE_Z=" + fs::path(test::built_interpreter_path()).parent_path().string(),
      "COMSPEC=Z:\\COMMAND"};
  put(disk / "CLWARDEN.DIR", "T:\\\r\n", 0644);
  constexpr std::size_t kPage = 4096;
  for (int free_pages : {0, 1, 8, 16, 17, 18, 20, 24, 40}) {
    SCOPED_TRACE(std::to_string(free_pages) + " pages free");
    std::error_code ec;
    fs::remove(disk / "CLWARDEN.IDX", ec);
    fs::remove(disk / "CLWARDEN.$$$", ec);
    {
      UniqueFd filler(
          ::open((disk / "FILLER.BIN").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      ASSERT_TRUE(filler.valid());
      const std::string block(kPage, 'f');
      while (write(filler.get(), block.data(), block.size()) == static_cast<ssize_t>(kPage)) {
      }
      const off_t size = lseek(filler.get(), 0, SEEK_END);
      ASSERT_GE(size, static_cast<off_t>(free_pages * kPage));
      ASSERT_EQ(ftruncate(filler.get(), size - static_cast<off_t>(free_pages * kPage)), 0);
    }
    test::LaunchOptions on_the_small_disk;
    on_the_small_disk.environment = environment;
    const test::RunOutcome outcome = test::run_apart(logs_->path(), on_the_small_disk);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    const std::string index = test::whole_file(disk / "CLWARDEN.IDX");
    EXPECT_TRUE(test::only_whole_lines(index)) << index;
    if (fs::exists(disk / "CLWARDEN.$$$")) {
      EXPECT_TRUE(test::only_whole_lines(test::whole_file(disk / "CLWARDEN.$$$")));
    }
    const std::vector<std::string> nameless = nameless_lines(index, listed);
    EXPECT_TRUE(nameless.empty()) << nameless.front();
    const std::vector<std::string> planted = plant_newcomers(scratch, nameless);
    fs::remove(disk / "FILLER.BIN");
    const test::RunOutcome roomy = test::run_apart(logs_->path(), on_the_small_disk);
    EXPECT_EQ(roomy.exit_status, 0);
    for (const std::string& name : planted) EXPECT_TRUE(fs::exists(scratch / name)) << name;
    fill_scratch();
  }
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
