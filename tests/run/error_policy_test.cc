#include <gtest/gtest.h>

#include <algorithm>

#include "console_fixture.h"
#include "dos/dos_error.h"
#include "fakes.h"
#include "run/console.h"
#include "run/error_policy.h"
#include "run/steps.h"

namespace cw {
namespace {

using test::FakeDisplay;
using test::FakeDosFiles;
using test::FakeKeyboard;
using test::StringOutput;

// The tolerated and fatal numbers, as one table over every error number.
TEST(ToleratedErrorList, SubstringRuleGivesExactlyElevenNumbers) {
  const std::vector<int> tolerated = {5, 6, 7, 52, 53, 64, 68, 70, 71, 75, 76};
  for (int n = 1; n <= 255; ++n) {
    bool expected = std::find(tolerated.begin(), tolerated.end(), n) != tolerated.end();
    EXPECT_EQ(is_tolerated(n), expected) << n;
  }
  EXPECT_EQ(kToleratedErrorList.size(), 25u);
  EXPECT_EQ(error_text(52), " 52");
}

// A keyboard whose wait fails, to make a failure happen while another is handled.
class FailingKeyboard : public Keyboard {
 public:
  void wait_for_key() override {
    if (++waits == 1) raise(err::kOutOfStringSpace);
  }
  int waits = 0;
};

class ErrorPolicyTest : public ::testing::Test, protected test::ConsoleAndPolicy {
 protected:
  std::string row_text(int row) const {
    std::string text;
    for (int c = 1; c <= console.frame().size.columns; ++c)
      text += static_cast<char>(console.frame().at(row, c).ch);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
};

TEST_F(ErrorPolicyTest, FailedTestStepContinuesWithTheStepWrittenAfterIt) {
  std::vector<std::string> done;
  int rounds = 0;
  PhaseBuilder("loop")
      .go_to_if("6", "15",
                [&] {
                  done.push_back("6");
                  if (++rounds > 2) return true;
                  raise(err::kBadFileNumber);  // the end-of-file test on a number not open
                })
      .act_then_go_to("7", "6",
                      [&] {
                        done.push_back("7");
                        raise(err::kFileNotFound);
                      })
      .act("8", [&] { done.push_back("8"); })
      .act("15", [&] { done.push_back("15"); })
      .build()
      .run(policy);
  // 7's failure resumes at 6, as its last words would have; 6's failure goes on with 7.
  EXPECT_EQ(done, (std::vector<std::string>{"6", "7", "6", "7", "6", "15"}));
  EXPECT_EQ(policy.held_error(), 0);
  EXPECT_FALSE(policy.handling());
  EXPECT_EQ(keyboard.waits, 0);
}

TEST_F(ErrorPolicyTest, SecondFailureAfterAToleratedOneIsJudgedAfresh) {
  files.files["C:\\OPEN.TXT"] = "";
  files.open("C:\\OPEN.TXT", 4, OpenMode::kWriteLines);
  bool after_fatal = false;
  const Phase phase = PhaseBuilder("phase")
                          .act("1", [] { raise(err::kPathNotFound); })
                          .act("2", [] { raise(err::kDiskFull); })
                          .act("3", [&] { after_fatal = true; })
                          .build();
  EXPECT_THROW(phase.run(policy), RunEnded);
  EXPECT_FALSE(after_fatal);
  EXPECT_EQ(policy.held_error(), err::kDiskFull);
  EXPECT_TRUE(policy.handling());
  EXPECT_EQ(keyboard.waits, 1);
  EXPECT_FALSE(files.any_open());  // the end of the run closed number 4
  EXPECT_EQ(display.restores, 1);
  EXPECT_TRUE(out.text.empty());
}

TEST_F(ErrorPolicyTest, FatalScreenIsGreyOnBlackWithTwoLines) {
  console.set_mode(40, 25);
  console.colour(0, 3);
  console.clear();
  EXPECT_THROW(policy.handle_failure(err::kInputPastEnd, {"test", "1"}), RunEnded);
  EXPECT_EQ(row_text(1), "Something has gone terribly awry!");
  EXPECT_EQ(row_text(2), "I gotta get outta here!");
  EXPECT_EQ(row_text(3), "");
  EXPECT_EQ(console.frame().at(25, 40).attr, 0x07);
  EXPECT_EQ(console.frame().at(1, 1).attr, 0x07);
}

TEST_F(ErrorPolicyTest, FailureWhileHandlingWritesItsMessageAndEnds) {
  FailingKeyboard failing;
  for (bool both_console : {false, true}) {
    SCOPED_TRACE(both_console);
    StringOutput output;
    FakeDisplay screen;
    Console screen_console(screen, failing, nullptr);
    ErrorPolicy handler(screen_console, files, output, failing, both_console);
    failing.waits = 0;
    EXPECT_THROW(handler.handle_failure(err::kDiskFull, {"index rebuild", "16"}), RunEnded);
    EXPECT_EQ(output.text.rfind("Out of string space in ", 0), 0u) << output.text;
    EXPECT_NE(output.text.find("index rebuild step 16"), std::string::npos) << output.text;
    EXPECT_EQ(output.text.find("Hit any key to return to system\r\n") != std::string::npos,
              both_console);
    EXPECT_EQ(failing.waits, both_console ? 2 : 1);
    EXPECT_EQ(screen.restores, 1);
  }
}

}  // namespace
}  // namespace cw
