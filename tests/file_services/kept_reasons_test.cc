// Each way the file services keep an entry, counted in the run's tally under its reason's
// key, through the watcher that the program hands them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "drives/drive_map.h"
#include "file_services/host_dos_files.h"
#include "file_services/tree_removal.h"
#include "host/entry_status.h"
#include "host/unique_fd.h"
#include "immutable_entry.h"
#include "log/run_log.h"
#include "log/run_tally.h"
#include "shell_test_helpers.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTemp = "C:\\WINDOWS\\TEMP\\";

class KeptReasons : public test::TempDrive {
 protected:
  void SetUp() override {
    test::TempDrive::SetUp();
    drives = DriveMap::from_environment();
  }
  fs::path temp(std::string_view name) const { return host("WINDOWS/TEMP") / name; }
  void make_file(std::string_view name) const {
    write_file("WINDOWS/TEMP/" + std::string(name), "x");
  }
  // Reads the temp folder, so that what happens to `name` after this is a change the
  // services find only when they ask the host again.
  void read_folder(HostDosFiles& files) const {
    files.tree().find(files.tree().folder(kTemp), "ANY");
  }

  DriveMap drives;
};

// A rule under which every entry is a newcomer (the listing began at the epoch), or none
// is but every entry is younger than the minimum age.
NewcomerRule everything_new() { return NewcomerRule{}; }
NewcomerRule everything_young() {
  NewcomerRule rule;
  rule.listing_began = {std::time(nullptr) + 100000, 0};
  rule.young_since = timespec{0, 0};
  return rule;
}

TEST_F(KeptReasons, TheFileServicesCountEachKeptEntryUnderItsReason) {
  struct Case {
    const char* name;
    // Makes the entry; `files` are the services that will be asked to delete it.
    std::function<bool(HostDosFiles& files)> prepare;  // false: cannot be made here (skipped)
    std::function<void(HostDosFiles& files)> act;
    std::string key;
  };
  std::unique_ptr<test::ImmutableEntry> immutable_file, immutable_folder;
  std::unique_ptr<test::TmpfsMount> mount;
  const auto delete_file = [](std::string name) {
    return [name](HostDosFiles& files) { files.delete_files(kTemp + name); };
  };
  const auto remove_folder = [](std::string name) {
    return [name](HostDosFiles& files) { files.remove_directory(kTemp + name); };
  };
  const Case cases[] = {
      {"a file that became a FIFO",
       [&](HostDosFiles& files) {
         make_file("PIPE");
         read_folder(files);
         fs::remove(temp("PIPE"));
         return mkfifo(temp("PIPE").c_str(), 0644) == 0;
       },
       delete_file("PIPE"), "system entry"},
      {"a read-only file",
       [&](HostDosFiles&) {
         make_file("RO.TXT");
         return chmod(temp("RO.TXT").c_str(), 0444) == 0;
       },
       delete_file("RO.TXT"), "read-only"},
      {"a folder that became a file",
       [&](HostDosFiles& files) {
         fs::create_directory(temp("WAS"));
         read_folder(files);
         fs::remove(temp("WAS"));
         make_file("WAS");
         return true;
       },
       remove_folder("WAS"), "changed"},
      {"a mount point",
       [&](HostDosFiles&) {
         mount = std::make_unique<test::TmpfsMount>(temp("MNT"));
         return mount->mounted();
       },
       remove_folder("MNT"), "other file system"},
      {"a file open in the services",
       [&](HostDosFiles& files) {
         make_file("OPEN.TXT");
         files.open(std::string(kTemp) + "OPEN.TXT", 5, OpenMode::kReadLines);
         return true;
       },
       delete_file("OPEN.TXT"), "open"},
      {"a newcomer",
       [&](HostDosFiles& files) {
         make_file("NEW.TXT");
         files.set_newcomer_rule(everything_new());
         return true;
       },
       delete_file("NEW.TXT"), "newcomer"},
      {"a file younger than the minimum age",
       [&](HostDosFiles& files) {
         make_file("YOUNG.TXT");
         files.set_newcomer_rule(everything_young());
         return true;
       },
       delete_file("YOUNG.TXT"), "young"},
      {"a folder with an entry in it",
       [&](HostDosFiles&) {
         fs::create_directories(temp("FULL/INNER"));
         return true;
       },
       remove_folder("FULL"), "not emptied"},
      {"a file that the host will not unlink",
       [&](HostDosFiles&) {
         make_file("FIXED.TXT");
         immutable_file = std::make_unique<test::ImmutableEntry>(temp("FIXED.TXT"));
         return immutable_file->made();
       },
       delete_file("FIXED.TXT"), "refused by the host"},
      {"a folder that the host will not remove",
       [&](HostDosFiles&) {
         fs::create_directory(temp("FIXED"));
         immutable_folder = std::make_unique<test::ImmutableEntry>(temp("FIXED"));
         return immutable_folder->made();
       },
       remove_folder("FIXED"), "refused by the host"},
  };
  std::string not_made;  // a mount or an immutable flag that this machine refuses
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostDosFiles files(drives);
    RunTally tally;
    LoggedFileEvents events(nullptr, &tally);
    files.set_events(&events);
    if (!c.prepare(files)) {
      not_made += std::string(not_made.empty() ? "" : ", ") + c.name;
      continue;
    }
    EXPECT_THROW(c.act(files), DosError);
    EXPECT_EQ(tally.kept, (std::map<std::string, std::uint64_t>{{c.key, 1}}));
    files.close_all();
  }
  if (!not_made.empty()) GTEST_SKIP() << "cannot be made here: " << not_made;
}

// The tree command's walk counts a file inside the tree that the host will not unlink, and
// a file system mounted inside it, which it never enters.
TEST_F(KeptReasons, TheTreeWalkCountsWhatTheHostRefusesAndOtherFileSystems) {
  fs::create_directories(temp("TREE/SUB"));
  write_file("WINDOWS/TEMP/TREE/SUB/FIXED.TXT", "x");
  test::ImmutableEntry fixed(temp("TREE/SUB/FIXED.TXT"));
  test::TmpfsMount mount(temp("TREE/MNT"));
  if (!fixed.made() || !mount.mounted())
    GTEST_SKIP() << "no immutable flag or no mount on this machine";
  const UniqueFd folder(open(host("WINDOWS/TEMP").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::optional<EntryStatus> status = status_of(folder.get(), ".");
  ASSERT_TRUE(status);
  RunTally tally;
  LoggedFileEvents events(nullptr, &tally);
  TreeRemovalRules rules;
  rules.events = &events;
  rules.parent_path = host("WINDOWS/TEMP").string();
  remove_directory_tree(folder.get(), status->device, "TREE", rules);
  EXPECT_EQ(tally.kept, (std::map<std::string, std::uint64_t>{{"refused by the host", 1},
                                                              {"other file system", 1}}));
}

}  // namespace
}  // namespace cw
