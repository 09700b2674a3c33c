// A minimum age on top of the two-run rule, against the real program and interpreter:
// entries the previous listing saw stay until they are that old, files and trees alike, and
// a value that cannot be read cleans nothing.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "safety/minimum_age.h"
#include "upkeep_safety_fixture.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class MinimumAgeRun : public test::SafetyTest {
 protected:
  void TearDown() override {
    unsetenv(kMinimumAgeVariable);
    SafetyTest::TearDown();
  }
  bool recorded(const std::string& line) {
    return read_file("CLWARDEN.IDX").find(line + "\r\n") != std::string::npos;
  }
};

// The tree command in the child goes by the same age: in an old tree, an old file goes and a
// folder that was busy within the age stays whole.
TEST_F(MinimumAgeRun, RecordedEntriesStayUntilTheyAreOldEnough) {
  constexpr auto kAge = std::chrono::seconds(3);
  setenv(kMinimumAgeVariable, "3s", 1);
  make_dir(temp("OLDTREE/BUSY"));
  make(temp("OLDTREE/OLD.TXT"));
  make(temp("OLDTREE/BUSY/OLD.TXT"));
  std::this_thread::sleep_for(kAge + std::chrono::milliseconds(300));
  const auto made = std::chrono::steady_clock::now();
  make(temp("OLDTREE/BUSY/NEW.TXT"));  // BUSY changes; OLDTREE does not
  make(temp("FRESH.TXT"));
  make_dir(temp("TREE/DEEP"));
  make(temp("TREE/DEEP/DATA.BIN"));
  run();
  ASSERT_TRUE(recorded("FRESH.TXT"));
  ASSERT_TRUE(recorded("TREE\\"));
  ASSERT_TRUE(recorded("OLDTREE\\"));
  // The next run comes well within the age: the listing saw both, and both stay.
  const test::ProgramResult early = run();
  ASSERT_LT(std::chrono::steady_clock::now() - made, kAge) << "the machine is too slow here";
  EXPECT_TRUE(exists(temp("FRESH.TXT")));
  EXPECT_TRUE(exists(temp("TREE/DEEP/DATA.BIN")));
  EXPECT_FALSE(exists(temp("OLDTREE/OLD.TXT")));
  EXPECT_TRUE(exists(temp("OLDTREE/BUSY/OLD.TXT")));
  EXPECT_TRUE(exists(temp("OLDTREE/BUSY/NEW.TXT")));
  EXPECT_NE(early.output.find("younger than the minimum age"), std::string::npos) << early.output;
  EXPECT_NE(early.output.find("entries younger than 3s (CLEARWARDEN_MIN_AGE) stay"),
            std::string::npos)
      << early.output;
  EXPECT_TRUE(recorded("FRESH.TXT"));  // listed again, for the run after the age
  // Once they are older than the age, the next run deletes them as usual.
  std::this_thread::sleep_until(made + kAge + std::chrono::milliseconds(300));
  run();
  EXPECT_FALSE(exists(temp("FRESH.TXT")));
  EXPECT_FALSE(exists(temp("TREE")));
  EXPECT_FALSE(exists(temp("OLDTREE")));
  expect_outside_untouched();
}

TEST_F(MinimumAgeRun, AValueThatCannotBeReadCleansNothing) {
  make(temp("OLD.TXT"));
  make_dir(temp("TREE"));
  make(temp("TREE/OLD.TXT"));
  run();
  for (const char* slip : {"5m", "12", "one day"}) {
    setenv(kMinimumAgeVariable, slip, 1);
    const test::ProgramResult result = run();
    EXPECT_TRUE(exists(temp("OLD.TXT"))) << slip;
    EXPECT_TRUE(exists(temp("TREE/OLD.TXT"))) << slip;
    EXPECT_NE(result.output.find(std::string("CLEARWARDEN_MIN_AGE=") + slip +
                                 " is no time span that can be read"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("the minimum age cannot be read"), std::string::npos)
        << result.output;
  }
  // Put right, the age is read and the two-run rule alone decides again.
  setenv(kMinimumAgeVariable, "0", 1);
  run();
  EXPECT_FALSE(exists(temp("OLD.TXT")));
  EXPECT_FALSE(exists(temp("TREE")));
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
