// A console on a fake screen and keyboard, and an error policy over in-memory DOS files:
// what a test runs steps, phases or the run sequence under. A fixture takes it as a base,
// beside ::testing::Test, and uses its members by name.
#pragma once

#include "fakes.h"
#include "run/console.h"
#include "run/error_policy.h"

namespace cw::test {

struct ConsoleAndPolicy {
  FakeDisplay display;
  FakeKeyboard keyboard;
  StringOutput out;
  FakeDosFiles files;
  Console console{display, keyboard, nullptr};
  ErrorPolicy policy{console, files, out, keyboard, false};
};

}  // namespace cw::test
