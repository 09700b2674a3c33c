/*
 * Gives a test its own scratch drive and runs programs against it through the environment. SetUp()
 * saves the variables it changes and points them into a ScratchDir, and TearDown() puts them back,
 * so the file helpers and the children started by run_program() work on the same folders. Listing
 * moments are read from the coarse clock, which is why write_index() and run_program() call
 * wait_for_next_clock_tick() before a listing's moment can be taken.
 */
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/unique_fd.h"
#include "safety/directory_census.h"
#include "safety/listing_record.h"

extern char** environ;

namespace cw::test {
namespace fs = std::filesystem;

namespace {

fs::path scratch_base() {
  // CLEARWARDEN_TEST_SCRATCH (set by ctest) or a folder beside the test binary.
  if (const char* dir = std::getenv("CLEARWARDEN_TEST_SCRATCH")) return dir;
  return fs::canonical("/proc/self/exe").parent_path() / "scratch";
}

// Makes everything below `path` writable and removes it, never following links.
void remove_tree(const fs::path& path) {
  std::error_code ec;
  // The iterator enters a folder only on the next increment, so the permissions added in the body
  // are in place before its content is read.
  for (auto it = fs::recursive_directory_iterator(path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

// The position here is also the index into had_ and saved_, and the loops in SetUp() and
// TearDown() run to the same 6, so a new name must change them together.
const char* kSavedNames[6] = {"CLEARWARDEN_DRIVE_C", "HOME",
                              "XDG_DATA_HOME",       "CLEARWARDEN_LOG_LEVEL",
                              "CLEARWARDEN_METRICS", "CLEARWARDEN_METRICS_INSTANCE"};

}  // namespace

std::vector<std::string> entries_below(const fs::path& top) {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top))
    found.push_back(fs::relative(entry.path(), top).string());
  std::sort(found.begin(), found.end());
  return found;
}

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  fs::create_directories(scratch_base());
  // Process id and counter keep directories apart between parallel test programs and within one,
  // as in t4711_0 and t4711_1. A leftover from an earlier process with the same id is removed
  // next.
  path_ = scratch_base() / ("t" + std::to_string(getpid()) + "_" + std::to_string(counter++));
  remove_tree(path_);
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

void TempDrive::SetUp() {
  scratch_ = std::make_unique<ScratchDir>();
  drive_ = scratch_->path() / "drive_c";
  fs::create_directories(drive_ / "WINDOWS" / "TEMP");
  fs::create_directories(scratch_->path() / "home");
  for (int i = 0; i < 6; ++i) {
    const char* old = std::getenv(kSavedNames[i]);
    // An unset variable and an empty one both save ""; had_ tells them apart, so that TearDown()
    // unsets the first and restores the second.
    had_[i] = old != nullptr;
    saved_[i] = old ? old : "";
  }
  setenv("CLEARWARDEN_DRIVE_C", drive_.c_str(), 1);
  setenv("HOME", (scratch_->path() / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch_->path() / "home" / "data").c_str(), 1);
  // The tests read what a run did line by line: every line, whatever the destination.
  setenv("CLEARWARDEN_LOG_LEVEL", "info", 1);
  // A metrics file that the environment of whoever runs the tests names is never written.
  unsetenv("CLEARWARDEN_METRICS");
  unsetenv("CLEARWARDEN_METRICS_INSTANCE");
}

void TempDrive::TearDown() {
  for (int i = 0; i < 6; ++i) {
    if (had_[i])
      setenv(kSavedNames[i], saved_[i].c_str(), 1);
    else
      unsetenv(kSavedNames[i]);
  }
  // map_drive() keeps its letters apart from kSavedNames, so they are unset here rather than
  // restored, and later tests do not see those drives.
  for (char letter : mapped_letters_)
    unsetenv((std::string("CLEARWARDEN_DRIVE_") + letter).c_str());
  scratch_.reset();
}

void TempDrive::write_file(std::string_view relative, std::string_view bytes) const {
  std::ofstream out(host(relative), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << relative;
}

std::string TempDrive::read_file(std::string_view relative) const {
  std::ifstream in(host(relative), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempDrive::exists(std::string_view relative) const {
  std::error_code ec;
  // symlink_status() looks at the link itself, so a link to nothing counts as existing.
  return fs::symlink_status(host(relative), ec).type() != fs::file_type::not_found;
}

fs::path TempDrive::map_drive(char letter) {
  fs::path dir = scratch_->path() / (std::string("drive_") + letter);
  fs::create_directories(dir);
  setenv((std::string("CLEARWARDEN_DRIVE_") + letter).c_str(), dir.c_str(), 1);
  mapped_letters_ += letter;
  return dir;
}

bool TempDrive::move_listing_moment(long seconds, Boot boot) const {
  UniqueFd root_fd(::open(drive_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  StoredRecord stored = read_listing_record(root_fd.get());
  if (stored.state != RecordState::kValid) return false;
  stored.record.listing_began.tv_sec += seconds;
  if (boot == Boot::kAnother) {
    // Without a stored boot there is nothing to turn into another one, and the record on disk
    // stays as it was.
    if (!stored.record.boot) return false;
    stored.record.boot->boot_id = "00000000-0000-4000-8000-000000000000";
  }
  return write_listing_record(root_fd.get(), stored.record);
}

void TempDrive::write_index(std::string_view lines, const fs::path& listed_folder) const {
  write_file("CLWARDEN.IDX", lines);
  // The moment taken below must be later than the birth of everything the test has made so far, or
  // those entries could pass for newcomers to the listing.
  wait_for_next_clock_tick();
  UniqueFd folder_fd(::open(listed_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::optional<EntryStatus> folder =
      folder_fd.valid() ? status_of(folder_fd.get(), "") : std::nullopt;
  ListingRecord record;
  record.listing_began = listing_moment_now(folder.value_or(EntryStatus{}));
  record.boot = boot_clock_now();
  // When the folder could not be opened, the record still gets its moment and boot, but no folder
  // identity or census is filled in.
  if (folder) {
    record.folder = FolderIdentity{folder->device, folder->inode};
    record.directories =
        take_directory_census(folder_fd.get(), folder->device, record.listing_began).known;
  }
  UniqueFd root_fd(::open(drive_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(write_listing_record(root_fd.get(), record));
}

void TempDrive::write_index(std::string_view lines) const {
  write_index(lines, host("WINDOWS/TEMP"));
}

NewcomerRule rule_of_listing_now(int folder_fd) {
  const std::optional<EntryStatus> folder = status_of(folder_fd, "");
  EXPECT_TRUE(folder);
  ListingRecord record;
  record.listing_began = listing_moment_now(folder.value_or(EntryStatus{}));
  if (folder)
    record.directories =
        take_directory_census(folder_fd, folder->device, record.listing_began).known;
  return newcomer_rule_of(std::move(record), false);
}

void wait_for_next_clock_tick() {
  // A file system may stamp an entry with the fine clock, which runs ahead of the coarse one
  // that a listing's moment is read from: wait until the coarse clock has passed the fine
  // clock's reading of now, so that everything made so far is born before it.
  timespec start{};
  clock_gettime(CLOCK_REALTIME, &start);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Seconds decide first, so 6 s 0 ns is past 5 s 900 ns. An equal reading is not enough, and
    // the loop goes on.
    if (now.tv_sec > start.tv_sec || (now.tv_sec == start.tv_sec && now.tv_nsec > start.tv_nsec))
      return;
    usleep(500);
  }
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args) {
  wait_for_next_clock_tick();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session has no controlling terminal, so the child does not share the one the tests run
  // in, and a Ctrl-C typed there does not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's write end must go before the read loop, which sees the end of the output only
  // once no process holds one.
  close(pipe_fds[1]);
  ProgramResult result;
  if (rc != 0) {
    close(pipe_fds[0]);
    return result;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) result.output.append(buf, n);
  close(pipe_fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained: a child with more output than the pipe holds blocks
  // until it is read, and would not exit.
  waitpid(pid, &status, 0);
  // As in a shell, exit code 3 stays 3 and death by SIGKILL (9) becomes 137.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string program_path() { return CLEARWARDEN_PROGRAM; }
std::string built_interpreter_path() { return CLEARWARDEN_INTERPRETER; }

bool large_tests() {
  const char* setting = std::getenv("CLEARWARDEN_LARGE_TESTS");
  return setting && std::string(setting) == "1";
}

}  // namespace cw::test
