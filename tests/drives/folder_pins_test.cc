// The pins that a run hands its commands: a pin matches only the very folder it was taken
// from, on a file system with birth times and on one without, also after the trip through
// the environment string; a string that cannot be read is never taken for "no pins".
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "drives/folder_pins.h"
#include "host/entry_status.h"
#include "host/folder_identity.h"

namespace cw {
namespace {

EntryStatus folder(bool birth_times) {
  EntryStatus status;
  status.mode = S_IFDIR | 0755;
  status.device = 2049;
  status.inode = 131077;
  status.has_birth_time = birth_times;
  // Without birth times the platform gives the status-change time here, and the pin keeps
  // none: device and inode are all it has.
  status.born = {1700000000, 123456789};
  return status;
}

TEST(FolderPin, MatchesOnlyTheFolderItWasTakenFrom) {
  struct Case {
    const char* what;
    bool birth_times;
    std::function<void(EntryStatus&)> change;
    bool matches;
  } cases[] = {
      {"the same folder", true, [](EntryStatus&) {}, true},
      {"another device, same inode", true, [](EntryStatus& s) { ++s.device; }, false},
      {"another inode, same device", true, [](EntryStatus& s) { ++s.inode; }, false},
      {"made again a second later under the same inode", true,
       [](EntryStatus& s) { ++s.born.tv_sec; }, false},
      {"made again in the same second under the same inode", true,
       [](EntryStatus& s) { s.born.tv_nsec += 1; }, false},
      {"no birth times: the same folder", false, [](EntryStatus& s) { s.born.tv_sec += 60; }, true},
      {"no birth times: another inode", false, [](EntryStatus& s) { ++s.inode; }, false},
      {"no birth times: another device", false, [](EntryStatus& s) { ++s.device; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EntryStatus pinned = folder(c.birth_times);
    EntryStatus now = pinned;
    c.change(now);
    const FolderIdentity pin = FolderIdentity::of(pinned);
    EXPECT_EQ(pin.matches(now), c.matches);
    // As a command gets it: through the text of the environment string.
    FolderPins pins;
    pins.add("T:\\SCRATCH", pin);
    const std::optional<FolderPins> read = FolderPins::parse(pins.text());
    ASSERT_TRUE(read.has_value()) << pins.text();
    const FolderIdentity* back = read->find("T:\\SCRATCH");
    ASSERT_NE(back, nullptr) << pins.text();
    EXPECT_EQ(back->matches(now), c.matches) << pins.text();
  }
}

TEST(FolderPinsText, ATextThatCannotBeReadIsNoPins) {
  const char* unreadable[] = {
      "",
      "garbage",
      "C:",
      "C:,2049",
      "C:,2049,x",
      "C:,x,131077",
      "C:,-1,131077",
      "c:,2049,131077",
      "C:\\,2049,131077",
      "C:,2049,131077,1700000000",
      "C:,2049,131077,1700000000.",
      "C:,2049,131077,.5",
      "C:,2049,131077,1700000000.1000000000",
      "C:,2049,131077,1700000000.5,9",
      ";C:,2049,131077",
      "C:,2049,131077;T:\\X",
      "C:,2049,131077;garbage",
  };
  for (const char* text : unreadable) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(FolderPins::parse(text).has_value());
  }
  const std::optional<FolderPins> two =
      FolderPins::parse("C:,2049,131077;T:\\X,3,4,1700000000.000000005");
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->all().size(), 2u);
  ASSERT_NE(two->find("T:\\X"), nullptr);
  ASSERT_TRUE(two->find("T:\\X")->born.has_value());
  EXPECT_EQ(two->find("T:\\X")->born->tv_nsec, 5);
}

}  // namespace
}  // namespace cw
