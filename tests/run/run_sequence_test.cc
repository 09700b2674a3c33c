#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <system_error>

#include "console_fixture.h"
#include "dos/dos_error.h"
#include "fakes.h"
#include "run/console.h"
#include "run/error_policy.h"
#include "run/run_sequence.h"
#include "run/steps.h"

namespace cw {
namespace {

// Phases that record the order they were started in; the purge may fail in one of its
// steps.
class RecordingPhases : public RunPhases {
 public:
  void settings(ErrorPolicy&) override { calls.push_back("settings"); }
  void purge(ErrorPolicy& policy) override {
    calls.push_back("purge");
    PhaseBuilder("purge pass")
        .act("1",
             [this] {
               if (purge_failure) raise(purge_failure);
               if (purge_fault) purge_fault();
             })
        .build()
        .run(policy);
  }
  void rebuild_index(ErrorPolicy&) override { calls.push_back("rebuild"); }
  std::vector<std::string> calls;
  int purge_failure = 0;
  std::function<void()> purge_fault;  // throws something that is no DOS failure
};

class RunSequenceTest : public ::testing::Test, protected test::ConsoleAndPolicy {
 protected:
  std::string text_at(int row, int column, int length) const {
    std::string text;
    for (int c = column; c < column + length; ++c)
      text += static_cast<char>(console.frame().at(row, c).ch);
    return text;
  }
  void run() {
    try {
      run_sequence(console, policy, phases);
    } catch (const RunEnded&) {
      ended_on_fatal_screen = true;
    }
  }

  RecordingPhases phases;
  bool ended_on_fatal_screen = false;
};

TEST_F(RunSequenceTest, DrawsTheBannerAndStartsThePhasesInOrder) {
  files.files["C:\\LEFT.TXT"] = "";
  files.open("C:\\LEFT.TXT", 6, OpenMode::kWriteLines);
  run();
  EXPECT_FALSE(ended_on_fatal_screen);
  EXPECT_EQ(phases.calls, (std::vector<std::string>{"settings", "purge", "rebuild"}));
  EXPECT_EQ(text_at(1, 1, 40), kTitleBar);
  EXPECT_EQ(text_at(2, 7, 26), kNoticeLine);
  EXPECT_EQ(text_at(3, 6, 28), kWebAddress);
  EXPECT_EQ(text_at(6, 14, 13), "Setting up...");
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 40; ++column)
      ASSERT_EQ(console.frame().at(row, column).attr, row == 1 ? 0x1F : 0x30) << row << column;
  EXPECT_EQ(display.modes, (std::vector<DisplaySize>{{40, 25}}));
  EXPECT_EQ(display.restores, 1);
  EXPECT_FALSE(files.any_open());  // the end of the run closes what is still open
  EXPECT_EQ(keyboard.waits, 0);
}

TEST_F(RunSequenceTest, ToleratedFailuresLetTheRunGoOn) {
  display.refused = {{40, 25}};  // the 40-column mode is refused with 5, which is tolerated
  phases.purge_failure = err::kPathNotFound;
  run();
  EXPECT_FALSE(ended_on_fatal_screen);
  EXPECT_EQ(phases.calls.size(), 3u);
  EXPECT_EQ(console.frame().size.columns, 80);  // the run went on at the start size
  EXPECT_EQ(display.restores, 1);
}

TEST_F(RunSequenceTest, FatalFailureStopsEverythingAfterIt) {
  phases.purge_failure = err::kInputPastEnd;
  run();
  EXPECT_TRUE(ended_on_fatal_screen);
  EXPECT_EQ(phases.calls, (std::vector<std::string>{"settings", "purge"}));
  EXPECT_EQ(text_at(1, 1, 33), "Something has gone terribly awry!");
  EXPECT_EQ(keyboard.waits, 1);
  EXPECT_EQ(display.restores, 1);
}

// Whatever a step throws, the end of the run comes: buffered lines reach the file, every
// number is closed and the display is restored; the fault itself goes on to the caller.
TEST(RunSequenceFault, EndsTheRunAndPassesTheFaultOn) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    const char* passed_on;  // part of the text of the exception that reaches the caller
  } cases[] = {
      {"program error", [] { throw std::logic_error("no such step"); }, "no such step"},
      {"host failure without an error number",
       [] { throw std::system_error(std::make_error_code(std::errc::io_error), "poll"); }, "poll"},
      {"phase with a label that no step has",
       [] { PhaseBuilder("inner").go_to_if("1", "2", [] { return false; }).build(); },
       "phase inner: step 1 goes to step 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeDisplay display;
    test::FakeKeyboard keyboard;
    test::StringOutput out;
    test::FakeDosFiles files;
    Console console{display, keyboard, nullptr};
    ErrorPolicy policy{console, files, out, keyboard, false};
    RecordingPhases phases;
    phases.purge_fault = c.fault;
    files.open("C:\\OPEN.TXT", 4, OpenMode::kWriteLines);
    files.write_line(4, "buffered");
    EXPECT_EQ(files.files.at("C:\\OPEN.TXT"), "");  // still in the buffer
    std::string passed_on = "nothing";
    try {
      run_sequence(console, policy, phases);
    } catch (const std::exception& fault) {
      passed_on = fault.what();
    }
    EXPECT_NE(passed_on.find(c.passed_on), std::string::npos) << passed_on;
    EXPECT_EQ(phases.calls, (std::vector<std::string>{"settings", "purge"}));
    EXPECT_EQ(files.files.at("C:\\OPEN.TXT"), "buffered\r\n");
    EXPECT_FALSE(files.any_open());
    EXPECT_EQ(display.restores, 1);
    EXPECT_EQ(keyboard.waits, 0);  // no fatal screen: no DOS failure was handled
    EXPECT_EQ(out.text, "");
  }
}

TEST(VersionCheck, NeedsTwoPointTenOrLater) {
  struct Case {
    DosVersion version;
    bool runs;
    const char* message;
  } cases[] = {
      {{1, 25}, false, ""},
      {{2, 0}, false, "Requires DOS 2.10 or later\r\n"},
      {{2, 10}, true, ""},
      {kReportedDosVersion, true, ""},
  };
  for (const Case& c : cases) {
    test::StringOutput out;
    EXPECT_EQ(version_allows_run(c.version, out), c.runs) << c.version.major;
    EXPECT_EQ(out.text, c.message);
  }
}

}  // namespace
}  // namespace cw
