#include "dos/keep_reason.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace cw {
namespace {

// The keys are what child commands hand the run in their tally text and what the summary
// line counts by: a changed key changes both.
TEST(KeepReason, EveryReasonHasItsOwnKey) {
  struct Case {
    KeepReason reason;
    std::string_view key;
  };
  const Case cases[] = {
      {KeepReason::kNewcomer, "newcomer"},
      {KeepReason::kYoung, "young"},
      {KeepReason::kReadOnly, "read-only"},
      {KeepReason::kSystemEntry, "system entry"},
      {KeepReason::kChanged, "changed"},
      {KeepReason::kOtherFileSystem, "other file system"},
      {KeepReason::kOpen, "open"},
      {KeepReason::kInUse, "in use"},
      {KeepReason::kNotEmptied, "not emptied"},
      {KeepReason::kRefusedByHost, "refused by the host"},
      {KeepReason::kAnotherUsersFolder, "another user's folder on the way"},
      {KeepReason::kOther, "other"},
  };
  ASSERT_EQ(std::size(cases), kKeepReasonCount);
  std::set<std::string_view> keys;
  std::set<KeepReason> reasons;
  for (const Case& c : cases) {
    EXPECT_EQ(kept_key(c.reason), c.key);
    keys.insert(kept_key(c.reason));
    reasons.insert(c.reason);
  }
  // Every enumerator once, each with a key of its own.
  EXPECT_EQ(reasons.size(), kKeepReasonCount);
  EXPECT_EQ(keys.size(), kKeepReasonCount);
  EXPECT_EQ(keys.count(""), 0u);
}

}  // namespace
}  // namespace cw
