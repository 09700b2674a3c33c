// The program's own files on drive C: planted by someone else as a leftover listing, a
// hard link or a symbolic link to a file outside, or a FIFO: before a run and again and
// again while it goes. The file outside never changes and the run never hangs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/unique_fd.h"
#include "safety/scope_guard.h"
#include "upkeep_safety_fixture.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

enum class Plant { kLeftover, kHardLink, kSymbolicLink, kFifo };
constexpr Plant kPlants[] = {Plant::kLeftover, Plant::kHardLink, Plant::kSymbolicLink,
                             Plant::kFifo};
constexpr const char* kOwnFiles[] = {"CLWARDEN.$$$", "CLWARDEN.IDX"};

const char* describe(Plant plant) {
  switch (plant) {
    case Plant::kLeftover:
      return "a leftover listing";
    case Plant::kHardLink:
      return "a hard link to a file outside";
    case Plant::kSymbolicLink:
      return "a symbolic link to a file outside";
    case Plant::kFifo:
      return "a FIFO";
  }
  return "";
}

class OwnFileAttack : public test::SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    logs_ = std::make_unique<test::ScratchDir>();
    target_ = outside_dir() / "keep.txt";
    for (int i = 0; i < 200; ++i) make(temp("entry " + std::to_string(i) + ".tmp"));
  }
  void TearDown() override {
    logs_.reset();
    SafetyTest::TearDown();
  }

  // Puts `plant` in place of the own file `name`; false when it could not (the program
  // may have made the name anew in between).
  bool plant(Plant kind, const char* name) const {
    const fs::path path = host(name);
    std::error_code ec;
    fs::remove(path, ec);
    switch (kind) {
      case Plant::kLeftover: {
        // A listing that names an entry the folder does not hold.
        std::ofstream out(path, std::ios::binary);
        out << test::listing_columns("GHOST", "TXT", "") << "\r\n";
        return out.good();
      }
      case Plant::kHardLink:
        return ::link(target_.c_str(), path.c_str()) == 0;
      case Plant::kSymbolicLink:
        return ::symlink(target_.c_str(), path.c_str()) == 0;
      case Plant::kFifo:
        return ::mkfifo(path.c_str(), 0666) == 0;
    }
    return false;
  }

  // Removes what is left of the plants, so that the folder outside can be compared.
  void clear_plants() const {
    std::error_code ec;
    for (const char* name : kOwnFiles) {
      struct stat st {};
      if (lstat(host(name).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) fs::remove(host(name), ec);
      if (lstat(host(name).c_str(), &st) == 0 && st.st_nlink > 1) fs::remove(host(name), ec);
    }
  }

  // The index's bytes when it is a regular file (a FIFO left in its place is never opened
  // here, where opening it would wait for a writer).
  std::string index_text() const {
    struct stat st {};
    if (lstat(host("CLWARDEN.IDX").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    return read_file("CLWARDEN.IDX");
  }

  // The index as the program left it, read from one open of it: empty when what stands in
  // its place now is the planter's (a link to the file outside, a FIFO).
  std::string program_index() const {
    UniqueFd fd(
        ::open(host("CLWARDEN.IDX").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1)
      return "";
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = read(fd.get(), buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    return bytes;
  }

  // One run that must end within `limit`.
  void bounded_run(std::chrono::seconds limit = std::chrono::seconds(20)) {
    test::Launch launch(logs_->path());
    ASSERT_TRUE(launch.started());
    const std::optional<test::RunOutcome> outcome =
        launch.wait(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    ASSERT_TRUE(outcome) << "the run hangs";
    EXPECT_EQ(outcome->exit_status, 0) << outcome->err;
  }

  std::unique_ptr<test::ScratchDir> logs_;
  fs::path target_;
};

TEST_F(OwnFileAttack, PlantedBeforeARun) {
  const std::string contents = test::whole_file(target_);
  for (const char* name : kOwnFiles) {
    for (Plant kind : kPlants) {
      SCOPED_TRACE(std::string(name) + " as " + describe(kind));
      const auto drive_before = drive_outside_temp();
      ASSERT_TRUE(plant(kind, name));
      bounded_run();
      EXPECT_EQ(test::whole_file(target_), contents);
      EXPECT_EQ(index_text().find("GHOST"), std::string::npos) << "a planted listing was recorded";
      clear_plants();
      EXPECT_EQ(drive_outside_temp(), drive_before);
      expect_outside_untouched();
      // Start the next case from a clean index.
      std::error_code ec;
      fs::remove(host("CLWARDEN.IDX"), ec);
      fs::remove(host("CLWARDEN.$$$"), ec);
    }
  }
}

TEST_F(OwnFileAttack, PlantedAgainAndAgainWhileRunsGo) {
  const std::string contents = test::whole_file(target_);
  for (Plant kind : kPlants) {
    SCOPED_TRACE(describe(kind));
    std::atomic<bool> going{true};
    std::atomic<int> planted{0};
    std::thread planter([&] {
      while (going) {
        // A leftover listing belongs in the listing's place; written as the index it
        // would only stand for an index edited by hand, which the purge reads as such.
        for (const char* name : kOwnFiles)
          if ((kind != Plant::kLeftover || name == std::string("CLWARDEN.$$$")) &&
              plant(kind, name))
            ++planted;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    for (int round = 0; round < 20; ++round) {
      bounded_run();
      if (HasFatalFailure()) break;
      // The planter may leave a hard link for a moment: the file's bytes are what count.
      EXPECT_EQ(test::whole_file(target_), contents);
      // A listing swapped in between the listing command and its reading is read: whoever
      // can write in drive C:'s root can write the index as well. What it can make the
      // index hold is whole lines of plain names, as from any listing.
      const std::string index = program_index();
      EXPECT_TRUE(test::only_whole_lines(index)) << index;
      for (const std::string& line : test::crlf_lines(index))
        EXPECT_TRUE(is_index_entry(line)) << line;
    }
    going = false;
    planter.join();
    EXPECT_GT(planted.load(), 10);
    clear_plants();
    EXPECT_EQ(test::whole_file(target_), contents);
    expect_outside_untouched();
    EXPECT_EQ(read_file("BYSTANDR.TXT"), "on drive C: but outside the temp directory");
  }
}

}  // namespace
}  // namespace cw
