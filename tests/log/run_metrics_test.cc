// The metrics text of a run: its families, the values of the tally, the counters carried
// from the previous file and what of a previous file cannot be read.
#include "log/run_metrics.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "metrics_reader.h"

namespace cw {
namespace {

// Builds a tally whose recorded count is fixed at 5. Trees are kept apart from files: the test of
// three runs deletes 2 files and 1 tree, then 3 files, and expects a file total of 5. The state
// defaults to done, so a test that leaves it out gets a last clean equal to the run's own time.
RunTally tally_of(std::uint64_t files, std::uint64_t trees, std::uint64_t bytes,
                  CleaningState state = CleaningState::kDone) {
  RunTally tally;
  tally.deleted_files = files;
  tally.deleted_trees = trees;
  tally.bytes_freed = bytes;
  tally.recorded = 5;
  tally.note_state(state, "doubt");
  return tally;
}

// Spells a sample's key as the metrics text does, labels and quotes included, because the parsed
// samples are looked up by that whole string.
std::string series(const std::string& name, const std::string& labels = "instance=\"scratch\"") {
  return name + "{" + labels + "}";
}

TEST(MetricsText, EachFamilyHasHelpTypeAndTheTallysValues) {
  RunTally tally = tally_of(3, 2, 12288);
  // The kept entries are tallied by reason but come out as one sample without a reason label: 2 +
  // 1 gives the 3 expected below.
  tally.kept = {{"newcomer", 2}, {"read-only", 1}};
  // With an empty previous text there is nothing to carry, so both totals must equal this run's
  // own 3 files and 12288 bytes.
  const test::ReadMetrics read = test::read_metrics(metrics_text(tally, "", 1798600000, "scratch"));
  EXPECT_EQ(read.fault, "");
  const std::map<std::string, std::string> types = {
      {"clearwarden_run_timestamp_seconds", "gauge"},
      {"clearwarden_run_deleted_files", "gauge"},
      {"clearwarden_run_deleted_trees", "gauge"},
      {"clearwarden_run_freed_bytes", "gauge"},
      {"clearwarden_run_kept_entries", "gauge"},
      {"clearwarden_run_recorded_entries", "gauge"},
      {"clearwarden_run_cleaning", "gauge"},
      {"clearwarden_last_clean_timestamp_seconds", "gauge"},
      {"clearwarden_deleted_files_total", "counter"},
      {"clearwarden_freed_bytes_total", "counter"},
  };
  // Comparing whole maps also fails on a family that is not listed here, so a new family in the
  // metrics text must be added to this table and to the samples below.
  EXPECT_EQ(read.types, types);
  for (const auto& family : types) EXPECT_TRUE(read.helped.count(family.first)) << family.first;
  const std::map<std::string, std::string> samples = {
      {series("clearwarden_run_timestamp_seconds"), "1798600000"},
      {series("clearwarden_run_deleted_files"), "3"},
      {series("clearwarden_run_deleted_trees"), "2"},
      {series("clearwarden_run_freed_bytes"), "12288"},
      {series("clearwarden_run_kept_entries"), "3"},
      {series("clearwarden_run_recorded_entries"), "5"},
      {series("clearwarden_run_cleaning", "instance=\"scratch\",state=\"done\""), "1"},
      {series("clearwarden_run_cleaning", "instance=\"scratch\",state=\"held\""), "0"},
      {series("clearwarden_run_cleaning", "instance=\"scratch\",state=\"interrupted\""), "0"},
      {series("clearwarden_run_cleaning", "instance=\"scratch\",state=\"stopped\""), "0"},
      {series("clearwarden_last_clean_timestamp_seconds"), "1798600000"},
      {series("clearwarden_deleted_files_total"), "3"},
      {series("clearwarden_freed_bytes_total"), "12288"},
  };
  EXPECT_EQ(read.samples, samples);
}

// Without an instance the samples carry no label but the state's; without a count of what
// the index records there is no such sample.
TEST(MetricsText, NoInstanceNoLabelAndNoRecordedCountNoSample) {
  // The stopped state matters for the last check: with no clean run now and no earlier file to
  // carry one from, the last clean is 0 and not 1798600000.
  RunTally tally = tally_of(1, 0, 4096, CleaningState::kStopped);
  tally.recorded.reset();
  const test::ReadMetrics read = test::read_metrics(metrics_text(tally, "", 1798600000, ""));
  EXPECT_EQ(read.fault, "");
  // The key has no braces at all, not an empty pair; at() throws if the sample is missing under
  // exactly this name.
  EXPECT_EQ(read.samples.at("clearwarden_run_deleted_files"), "1");
  EXPECT_EQ(read.samples.at("clearwarden_run_cleaning{state=\"stopped\"}"), "1");
  EXPECT_EQ(read.samples.at("clearwarden_run_cleaning{state=\"done\"}"), "0");
  EXPECT_EQ(read.samples.count("clearwarden_run_recorded_entries"), 0u);
  // The family's type line has to go as well, so no header is left standing without a sample.
  EXPECT_EQ(read.types.count("clearwarden_run_recorded_entries"), 0u);
  EXPECT_EQ(read.samples.at("clearwarden_last_clean_timestamp_seconds"), "0");
}

// Three runs in a row: the counters add up what each run deleted and freed; the last clean
// is the end of the last run whose cleaning was done, carried past the runs that were not.
TEST(MetricsText, CountersAddUpAndTheLastCleanIsCarriedPastRunsThatDidNotClean) {
  // The second and third run both end in the state given here, while the first is always done at
  // 100. A done second run moves the last clean to 200; in the other states it stays at 100.
  struct Case {
    CleaningState second;
    std::string last_clean_after_second;
  } cases[] = {
      {CleaningState::kDone, "200"},
      {CleaningState::kHeld, "100"},
      {CleaningState::kInterrupted, "100"},
      {CleaningState::kStopped, "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.second));
    // Each text is handed to the next call as the previous file, so the third run sees the first
    // one's values only through what the second wrote.
    const std::string first = metrics_text(tally_of(2, 1, 8192), "", 100, "scratch");
    const std::string second = metrics_text(tally_of(3, 0, 4096, c.second), first, 200, "scratch");
    const std::string third = metrics_text(tally_of(0, 0, 0, c.second), second, 300, "scratch");
    const test::ReadMetrics after_second = test::read_metrics(second);
    // 2 + 3 files; the tree of the first run is not counted. The bytes below are 8192 + 4096.
    EXPECT_EQ(after_second.samples.at(series("clearwarden_deleted_files_total")), "5");
    EXPECT_EQ(after_second.samples.at(series("clearwarden_freed_bytes_total")), "12288");
    EXPECT_EQ(after_second.samples.at(series("clearwarden_last_clean_timestamp_seconds")),
              c.last_clean_after_second);
    const test::ReadMetrics after_third = test::read_metrics(third);
    // The third run deleted nothing, so an unchanged 5 shows that the totals are carried on
    // without being added twice.
    EXPECT_EQ(after_third.samples.at(series("clearwarden_deleted_files_total")), "5");
    EXPECT_EQ(after_third.samples.at(series("clearwarden_freed_bytes_total")), "12288");
    // In the states that are not done, 100 has now passed through two files: the second run must
    // write the carried time out again, or the third would find none.
    EXPECT_EQ(after_third.samples.at(series("clearwarden_last_clean_timestamp_seconds")),
              c.second == CleaningState::kDone ? "300" : "100");
  }
}

// Only a finished line that starts with the exact series name, then one space and plain digits, is
// read. A number too large for 64 bits gives 0, not the largest value.
TEST(CarriedMetrics, WhatCannotBeReadCountsAsZero) {
  const std::string name = "clearwarden_deleted_files_total{instance=\"scratch\"}";
  struct Case {
    // The garbage case gives its length, 12, because the text begins with a NUL byte that would
    // otherwise end the string at once. It shows that a bad line does not hide the good one after
    // it.
    std::string text;
    std::uint64_t files;
  } cases[] = {
      {"", 0},
      {name + " 7\n", 7},
      {"# HELP x\n" + name + " 7 1798600000000\n", 7},  // a timestamp after the value
      {name + " 7", 0},                                 // the line was never finished
      {name + " 7.5\n", 0},
      {name + " -3\n", 0},
      {name + " +3\n", 0},
      {name + " 99999999999999999999999\n", 0},
      {name + "  7\n", 0},
      {name + "\t7\n", 0},
      {"clearwarden_deleted_files_total{instance=\"other\"} 7\n", 0},
      {"clearwarden_deleted_files_total 7\n", 0},
      {"clearwarden_deleted_files_total_x{instance=\"scratch\"} 7\n", 0},
      {"clearwarden_deleted_files_total{instance=\"scratch\" 7\n", 0},
      {" " + name + " 7\n", 0},
      {std::string("\0\xff\xfe garbage\n", 12) + name + " 9\n", 9},
      {name + " 4\n" + name + " 8\n", 4},  // the first sample counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(carried_metrics(c.text, "scratch").deleted_files_total, c.files);
  }
}

// The previous total is 2^64 - 2. Adding 5 would wrap around to 3, which a reader of the counter
// would take for a restart; the sum stops at 2^64 - 1 instead.
TEST(CarriedMetrics, CountersStopAtTheLargestNumberRatherThanWrapAround) {
  const std::string previous = "clearwarden_deleted_files_total 18446744073709551614\n";
  const test::ReadMetrics read =
      test::read_metrics(metrics_text(tally_of(5, 0, 0), previous, 100, ""));
  EXPECT_EQ(read.samples.at("clearwarden_deleted_files_total"), "18446744073709551615");
}

TEST(EscapedLabelValue, EscapesWhatTheFormatEscapesAndShowsWhatIsNoText) {
  struct Case {
    std::string value;
    std::string escaped;
  } cases[] = {
      {"scratch", "scratch"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"a\nb", "a\\nb"},
      {"tab\there\r", "tab?here?"},
      {"\x7f", "?"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xff", "?"},
      {"cut\xc3", "cut?"},
      {"\xc0\xaf", "??"},            // an overlong "/"
      {"\xed\xa0\x80", "???"},       // a surrogate
      {"\xf4\x90\x80\x80", "????"},  // past U+10FFFF
      {"}\",x=\"y", "}\\\",x=\\\"y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(escaped_label_value(c.value), c.escaped);
  }
}

// An instance whose name needs escaping still finds its own counters in the file it wrote.
TEST(CarriedMetrics, AnInstanceThatNeedsEscapingReadsItsOwnCountersBack) {
  for (const std::string instance : {"a\"}b", "x\\\"y\nz", "}{ ", "\xff\x01"}) {
    SCOPED_TRACE(instance);
    const std::string first = metrics_text(tally_of(2, 0, 4096), "", 100, instance);
    // The name is passed raw, so the lookup has to escape it the same way the writer did. A byte
    // such as \xff is written as "?" and cannot be turned back, so comparing unescaped names would
    // not find it.
    const CarriedMetrics carried = carried_metrics(first, instance);
    EXPECT_EQ(carried.deleted_files_total, 2u);
    EXPECT_EQ(carried.freed_bytes_total, 4096u);
    EXPECT_EQ(carried.last_clean_seconds, 100);
  }
}

}  // namespace
}  // namespace cw
