// Many names leave and arrive between two runs, in every way that a newcomer can take a
// recorded name: the run after deletes none of the newcomers and every entry that was there
// before the previous listing began and still goes by the name recorded for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/unique_fd.h"
#include "names/directory_index.h"
#include "upkeep_safety_fixture.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class Churn : public test::SafetyTest {
 protected:
  void make_file(const std::string& name, const char* bytes) {
    UniqueFd file(
        openat(temp_fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(file.valid()) << name;
    ASSERT_GT(::write(file.get(), bytes, std::strlen(bytes)), 0);
  }
  void open_temp() {
    temp_fd_ = UniqueFd(::open(temp_host().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(temp_fd_.valid());
  }
  // Host name -> DOS name of every entry of the temp folder now.
  std::map<std::string, std::string> dos_names_now() {
    std::map<std::string, std::string> names;
    const DirectoryIndex index = DirectoryIndex::read(temp_fd_.get());
    for (const IndexedEntry& entry : index.entries())
      if (!entry.ambiguous) names[entry.host_name] = entry.dos_name;
    return names;
  }

  void churn(int count) {
    open_temp();
    // Plain 8.3 names, long names, and a subdirectory every 500.
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      names.push_back(i % 2 ? "F" + std::to_string(1000000 + i) + ".TXT"
                            : "churned entry " + std::to_string(i) + ".dat");
      if (i % 500 == 0) {
        ASSERT_EQ(mkdirat(temp_fd_.get(), names.back().c_str(), 0755), 0);
        const std::string inner = names.back() + "/inner.txt";
        make_file(inner, "old");
      } else {
        make_file(names.back(), "old");
      }
    }
    run();
    const std::map<std::string, std::string> recorded = dos_names_now();
    // Between the runs, in turn: removed; removed and made again (same name); replaced by
    // a case twin; replaced by the other kind (file <-> directory); a twin added beside the
    // old entry; left alone. Brand-new names arrive too.
    std::set<std::string> newcomers;
    for (int i = 0; i < count; ++i) {
      const std::string& name = names[i];
      const bool directory = i % 500 == 0;
      auto remove_old = [&] {
        if (directory) {
          ASSERT_EQ(unlinkat(temp_fd_.get(), (name + "/inner.txt").c_str(), 0), 0);
          ASSERT_EQ(unlinkat(temp_fd_.get(), name.c_str(), AT_REMOVEDIR), 0);
        } else {
          ASSERT_EQ(unlinkat(temp_fd_.get(), name.c_str(), 0), 0);
        }
      };
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      switch (i % 6) {
        case 0:
          remove_old();
          break;
        case 1:
          remove_old();
          make_file(name, "new");
          newcomers.insert(name);
          break;
        case 2:
          if (lower == name) break;
          remove_old();
          make_file(lower, "new");
          newcomers.insert(lower);
          break;
        case 3:
          remove_old();
          if (directory) {
            make_file(name, "new");
          } else {
            ASSERT_EQ(mkdirat(temp_fd_.get(), name.c_str(), 0755), 0);
            make_file(name + "/inner.txt", "new");
          }
          newcomers.insert(name);
          break;
        case 4:
          if (lower == name) break;
          make_file(lower, "new");
          newcomers.insert(lower);
          break;
        default:
          break;
      }
    }
    for (int i = 0; i < count / 10; ++i) {
      const std::string name = "arrival " + std::to_string(i) + ".dat";
      make_file(name, "new");
      newcomers.insert(name);
    }
    const std::map<std::string, std::string> before_run = dos_names_now();
    run();
    const std::map<std::string, std::string> after_run = dos_names_now();
    std::size_t kept_newcomers = 0;
    for (const std::string& name : newcomers) {
      EXPECT_TRUE(after_run.count(name)) << "newcomer deleted: " << name;
      kept_newcomers += after_run.count(name);
    }
    EXPECT_EQ(kept_newcomers, newcomers.size());
    // Every old entry that stayed and still goes by its recorded DOS name is gone.
    std::size_t must_go = 0;
    for (const auto& [host_name, dos_name] : before_run) {
      if (newcomers.count(host_name)) continue;
      const auto was = recorded.find(host_name);
      if (was == recorded.end() || was->second != dos_name) continue;
      ++must_go;
      EXPECT_FALSE(after_run.count(host_name)) << "old entry kept: " << host_name;
    }
    EXPECT_GT(must_go, static_cast<std::size_t>(count) / 3);
    expect_outside_untouched();
  }

  UniqueFd temp_fd_;
};

TEST_F(Churn, HundredThousandEntries) { churn(100'000); }

TEST_F(Churn, OneMillionEntries) {
  if (!std::getenv("CLEARWARDEN_LARGE_TESTS")) GTEST_SKIP() << "set CLEARWARDEN_LARGE_TESTS=1";
  churn(1'000'000);
}

}  // namespace
}  // namespace cw
