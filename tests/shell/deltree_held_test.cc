// DELTREE as the run starts it, with the set of entries in use handed in a sealed file: it
// keeps what the set names, with the folders above it, and removes nothing when the set
// it was handed cannot be read.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/sealed_text.h"
#include "host/unique_fd.h"
#include "safety/held_entries.h"
#include "shell_test_helpers.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class DeltreeHeld : public test::TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    fs::create_directories(host("WINDOWS/TEMP/TREE/deep"));
    fs::create_directories(host("WINDOWS/TEMP/TREE/other"));
    write_file("WINDOWS/TEMP/TREE/deep/IN.TXT", "held");
    write_file("WINDOWS/TEMP/TREE/deep/LOOSE.TXT", "goes");
    write_file("WINDOWS/TEMP/TREE/other/A.TXT", "goes");
  }
  void TearDown() override {
    unsetenv(kHeldFdVariable);
    TempDrive::TearDown();
  }
  // The text of a set that holds `relative`, as the run writes it.
  std::string set_holding(std::string_view relative) const {
    struct stat st {};
    EXPECT_EQ(stat(host(relative).c_str(), &st), 0);
    HeldEntries held;
    held.add({st.st_dev, st.st_ino, 4321, HoldKind::kOpen, "reader"});
    return held.text();
  }
};

TEST_F(DeltreeHeld, WhatTheHandedSetHoldsStaysWithTheFoldersAboveIt) {
  const UniqueFd sealed =
      sealed_text_file("held-test", set_holding("WINDOWS/TEMP/TREE/deep/IN.TXT"));
  ASSERT_TRUE(sealed.valid());
  setenv(kHeldFdVariable, std::to_string(sealed.get()).c_str(), 1);
  EXPECT_EQ(test::run_interpreter("DELTREE /Y C:\\WINDOWS\\TEMP\\TREE"),
            " Some entries could not be removed\r\n");
  EXPECT_EQ(test::entries_below(host("WINDOWS/TEMP")),
            (std::vector<std::string>{"TREE", "TREE/deep", "TREE/deep/IN.TXT"}));
}

// A number that names no descriptor, a file anyone could still write (a plain file, a file
// in memory left unsealed), a sealed text that is no set: the tree stays whole.
TEST_F(DeltreeHeld, ASetThatCannotBeReadRemovesNothing) {
  const std::string text = set_holding("WINDOWS/TEMP/TREE/deep/IN.TXT");
  write_file("PLAIN.TXT", text);
  const UniqueFd plain(::open(host("PLAIN.TXT").c_str(), O_RDONLY));
  const UniqueFd unsealed(memfd_create("held-unsealed", 0));
  ASSERT_EQ(::write(unsealed.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  const UniqueFd damaged = sealed_text_file("held-damaged", text.substr(0, text.size() - 1));
  const auto before = test::entries_below(host("WINDOWS/TEMP"));
  for (const std::string& value :
       {std::string("x"), std::string("999"), std::string(""), std::to_string(plain.get()),
        std::to_string(unsealed.get()), std::to_string(damaged.get())}) {
    SCOPED_TRACE("CLEARWARDEN_HELD_FD=" + value);
    setenv(kHeldFdVariable, value.c_str(), 1);
    EXPECT_EQ(test::run_interpreter("DELTREE /Y C:\\WINDOWS\\TEMP\\TREE"),
              " The entries in use cannot be read; nothing is removed\r\n");
    EXPECT_EQ(test::entries_below(host("WINDOWS/TEMP")), before);
  }
}

}  // namespace
}  // namespace cw
