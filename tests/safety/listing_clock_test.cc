// Clock steps: a wall clock set back since the listing moves the newcomers' moment back,
// measured against the boot-time clock in the same boot. The clocks are faked through the
// host-call table.
#include "safety/listing_clock.h"

#include <gtest/gtest.h>

#include <optional>

#include "host/host_calls.h"

namespace cw {
namespace {

// While it exists, the wall clock and the boot-time clock read what the test sets.
class FakeClocks {
 public:
  FakeClocks() { host_calls().clock_gettime = fake; }
  ~FakeClocks() { host_calls().clock_gettime = real_host_calls().clock_gettime; }
  FakeClocks(const FakeClocks&) = delete;
  FakeClocks& operator=(const FakeClocks&) = delete;

  static timespec& wall() {
    static timespec now{};
    return now;
  }
  static timespec& boot() {
    static timespec now{};
    return now;
  }

 private:
  static int fake(clockid_t clock, timespec* now) {
    if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) {
      *now = wall();
      return 0;
    }
    if (clock == CLOCK_BOOTTIME) {
      *now = boot();
      return 0;
    }
    return real_host_calls().clock_gettime(clock, now);
  }
};

TEST(ClockSteps, AClockSetBackInThisBootMovesTheMomentBackByTheStep) {
  const std::optional<BootClock> this_boot = boot_clock_now();
  if (!this_boot) GTEST_SKIP() << "the kernel gives no boot identity here (no /proc)";
  FakeClocks clocks;
  const timespec began{1'800'000'000, 250'000'000};
  const BootClock at_listing{this_boot->boot_id, {5000, 0}};
  BootClock other_boot = at_listing;
  other_boot.boot_id = "00000000-0000-4000-8000-000000000000";
  struct Case {
    const char* what;
    timespec wall_now;
    timespec boot_now;
    std::optional<BootClock> recorded;
    timespec moment;
  } cases[] = {
      {"no step", {1'800'000'100, 250'000'000}, {5100, 0}, at_listing, began},
      {"set back 30 s",
       {1'800'000'070, 250'000'000},
       {5100, 0},
       at_listing,
       {1'799'999'970, 250'000'000}},
      {"set back to before the moment",
       {1'799'999'990, 0},
       {5020, 500'000'000},
       at_listing,
       {1'799'999'969, 500'000'000}},
      {"set forward", {1'800'000'300, 0}, {5100, 0}, at_listing, began},
      {"another boot", {1'799'999'000, 0}, {5100, 0}, other_boot, began},
      {"no reading at the listing", {1'799'999'000, 0}, {5100, 0}, std::nullopt, began},
  };
  for (const Case& c : cases) {
    FakeClocks::wall() = c.wall_now;
    FakeClocks::boot() = c.boot_now;
    const timespec moment = moment_after_clock_steps(began, c.recorded);
    EXPECT_EQ(moment.tv_sec, c.moment.tv_sec) << c.what;
    EXPECT_EQ(moment.tv_nsec, c.moment.tv_nsec) << c.what;
  }
}

// A moment in whole even seconds (a file system that counts in steps of two) stays one,
// rounded down so that nothing born in the step is left out.
TEST(ClockSteps, AMomentInWholeSecondsStaysInWholeEvenSeconds) {
  const std::optional<BootClock> this_boot = boot_clock_now();
  if (!this_boot) GTEST_SKIP() << "the kernel gives no boot identity here (no /proc)";
  FakeClocks clocks;
  FakeClocks::wall() = {1'800'000'010, 0};
  FakeClocks::boot() = {113, 500'000'000};  // 13.5 s of boot time, 10 s of wall time
  const timespec moment =
      moment_after_clock_steps({1'800'000'000, 0}, BootClock{this_boot->boot_id, {100, 0}});
  EXPECT_EQ(moment.tv_sec, 1'799'999'996);
  EXPECT_EQ(moment.tv_nsec, 0);
}

TEST(ClockSteps, BootIdentitiesAreShortWordsOfLettersDigitsAndDashes) {
  for (const char* good : {"0c5e36c2-5a0b-4d4e-9a43-2b1f3f1c9e11", "a", "A-9"})
    EXPECT_TRUE(is_boot_id(good)) << good;
  for (const std::string& bad : {std::string(), std::string("a b"), std::string("a\nb"),
                                 std::string("a/b"), std::string("ä"), std::string(65, 'a')})
    EXPECT_FALSE(is_boot_id(bad)) << bad;
}

}  // namespace
}  // namespace cw
