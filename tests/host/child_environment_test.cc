// What a run hands its commands: every part read back as it was written, and every part
// that is not set named alone, so that a string of that name the program itself inherited
// is removed rather than handed on.
#include "host/child_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cw {
namespace {

ChildEnvironment read_back(const std::vector<std::string>& strings) {
  std::vector<std::string> copies = strings;
  std::vector<char*> pointers;
  for (std::string& entry : copies) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  return ChildEnvironment::read(pointers.data());
}

TEST(ChildEnvironment, EveryPartReadsBackAsItWasWritten) {
  ChildEnvironment all;
  all.newcomer_rule = "1798600000.000000007 record 1798600000.000000007";
  all.resolved = "C:\\WINDOWS,2049,12,57494e444f5753";
  all.pinned = "C:,2049,11;C:\\WINDOWS\\TEMP,2049,13,1798600000.5";
  all.log_to_standard_error = true;
  all.tally_fd = 7;
  all.held_fd = 8;
  all.gate_fd = 9;
  ChildEnvironment rule_only;
  rule_only.newcomer_rule = all.newcomer_rule;
  ChildEnvironment tally_only;
  tally_only.tally_fd = 3;
  for (const ChildEnvironment& handed : {all, rule_only, tally_only, ChildEnvironment{}}) {
    const std::vector<std::string> strings = handed.strings();
    EXPECT_EQ(read_back(strings), handed) << strings[0];
    EXPECT_EQ(strings.size(), 7u);
  }
  // Nothing set: each of the seven names alone, to be removed from what a command inherits.
  for (const std::string& entry : ChildEnvironment{}.strings())
    EXPECT_EQ(entry.find('='), std::string::npos) << entry;
}

TEST(ChildEnvironment, DescriptorsThatAreNoneOrStandardAreNotHandedOn) {
  struct Case {
    const char* text;
    int fd;
  } cases[] = {{"CLEARWARDEN_TALLY_FD=5", 5},   {"CLEARWARDEN_TALLY_FD=2", -1},
               {"CLEARWARDEN_TALLY_FD=-4", -1}, {"CLEARWARDEN_TALLY_FD=5x", -1},
               {"CLEARWARDEN_TALLY_FD=", -1},   {"CLEARWARDEN_TALLY_FD", -1}};
  for (const Case& c : cases) EXPECT_EQ(read_back({c.text}).tally_fd, c.fd) << c.text;
  ChildEnvironment standard;
  standard.held_fd = 2;
  EXPECT_EQ(standard.strings()[5], kHeldFdVariable);
  EXPECT_EQ(read_back({"CLEARWARDEN_LOG=stdout"}).log_to_standard_error, false);
}

}  // namespace
}  // namespace cw
