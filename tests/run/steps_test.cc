// Putting phases together and walking their steps.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "dos/dos_error.h"
#include "fakes.h"
#include "run/console.h"
#include "run/error_policy.h"
#include "run/steps.h"

namespace cw {
namespace {

// One phase that build() must refuse. The steps get a reference to the caller's flag and set it if
// they run, so a refusal that came only after some step had run would show.
struct BadPhaseCase {
  const char* what;
  std::function<void(PhaseBuilder&, bool& ran)> add_steps;
  const char* message;  // part of the refusal's text
};

TEST(PhaseBuilder, RefusesABadLabelBeforeAnyStepRuns) {
  const BadPhaseCase cases[] = {
      {"test goes to a label no step has",
       [](PhaseBuilder& b, bool& ran) {
         // The test in step 2 sets the flag and still yields false, so each of the three steps
         // would leave a trace if it ran.
         b.act("1", [&] { ran = true; })
             .go_to_if("2", "9", [&] { return (ran = true) && false; })
             .act("3", [&] { ran = true; });
       },
       "step 2 goes to step 9"},
      {"jump back to a label no step has",
       [](PhaseBuilder& b, bool& ran) {
         // Labels count as whole text: step 6 exists, yet 6a is still an unknown target.
         b.act("6", [&] { ran = true; }).act_then_go_to("7", "6a", [&] { ran = true; });
       },
       "step 7 goes to step 6a"},
      {"two steps with one label",
       [](PhaseBuilder& b, bool& ran) {
         b.act("1", [&] { ran = true; }).act("1", [&] { ran = true; });
       },
       "two steps are labelled 1"},
      {"empty label", [](PhaseBuilder& b, bool& ran) { b.act("", [&] { ran = true; }); },
       "may not be labelled \"\""},
      {"the end's own label", [](PhaseBuilder& b, bool& ran) { b.act("end", [&] { ran = true; }); },
       "may not be labelled \"end\""},
  };
  for (const BadPhaseCase& c : cases) {
    SCOPED_TRACE(c.what);
    bool ran = false;
    PhaseBuilder builder("odd phase");
    // Adding the steps stands outside the try block, so an exception thrown here would fail the
    // test: the refusal has to come from build(), once all labels are known.
    c.add_steps(builder, ran);
    try {
      builder.build();
      // This records a failure without leaving the loop, so the remaining cases are still tried.
      ADD_FAILURE() << "built";
    } catch (const std::logic_error& refusal) {
      EXPECT_NE(std::string(refusal.what()).find("phase odd phase: "), std::string::npos);
      EXPECT_NE(std::string(refusal.what()).find(c.message), std::string::npos) << refusal.what();
    }
    EXPECT_FALSE(ran);
  }
}

class PhaseWalk : public ::testing::Test, protected test::ConsoleAndPolicy {
 protected:
  // Labels in the order the steps were entered. GoogleTest makes a new fixture object for each
  // test, so the list starts empty.
  std::vector<std::string> done;
};

TEST_F(PhaseWalk, EachKindOfStepGoesOnWhereItSays) {
  // Counts the visits to step 2 and so steers the walk. Round 1 jumps from 3 to 5, round 2 falls
  // through 3 to 4 and 5, and round 3 leaves from 2 to the end. Step 5 jumps back to 2 each time,
  // so step 6 is never entered.
  int round = 0;
  const Phase phase = PhaseBuilder("walk")
                          .act("1", [&] { done.push_back("1"); })
                          .go_to_if("2", "end",
                                    [&] {
                                      done.push_back("2");
                                      return ++round == 3;
                                    })
                          .go_to_if("3", "5",
                                    [&] {
                                      done.push_back("3");
                                      return round == 1;
                                    })
                          .act("4", [&] { done.push_back("4"); })
                          .act_then_go_to("5", "2", [&] { done.push_back("5"); })
                          .act("6", [&] { done.push_back("6"); })
                          .build();
  // Step 6 counts although the walk never reaches it; the target "end" is no step and does not
  // count.
  EXPECT_EQ(phase.size(), 6u);
  phase.run(policy);
  EXPECT_EQ(done, (std::vector<std::string>{"1", "2", "3", "5", "2", "3", "4", "5", "2"}));
}

TEST_F(PhaseWalk, ToleratedFailureResumesAtTheSuccessorOfEachKind) {
  // One flag for each kind of step: 0 for the test, 1 for the plain step, 2 for the jump.
  bool failed_once[3] = {};
  auto fail_first_time = [&](int which) {
    if (!failed_once[which]) {
      // The flag is set before the failure is raised, so the second visit to "test" gets past this
      // and returns true. If it failed again, the walk would circle through test, plain and jump.
      failed_once[which] = true;
      raise(err::kPathNotFound);
    }
  };
  PhaseBuilder("resume")
      .go_to_if("test", "last",
                [&] {
                  done.push_back("test");
                  fail_first_time(0);
                  return true;  // to "last", once the failure has been skipped
                })
      .act("plain",
           [&] {
             done.push_back("plain");
             fail_first_time(1);
           })
      .act_then_go_to("jump", "test",
                      [&] {
                        done.push_back("jump");
                        fail_first_time(2);
                      })
      .act("skipped", [&] { done.push_back("skipped"); })
      .act("last", [&] { done.push_back("last"); })
      .build()
      .run(policy);
  // The failed test goes on with the step after it, the failed jump where it would have gone.
  EXPECT_EQ(done, (std::vector<std::string>{"test", "plain", "jump", "test", "last"}));
  // No key was waited for, so none of the three failures led to the fatal screen.
  EXPECT_EQ(keyboard.waits, 0);
}

}  // namespace
}  // namespace cw
