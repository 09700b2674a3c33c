// What clearwarden-check says the next run deletes and keeps, held against what the run
// then really does.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "check/check_report.h"
#include "check_fixture.h"

extern char** environ;

namespace cw {
namespace {

using test::fs::path;

check::Report examine_now() { return check::examine({environ, test::built_interpreter_path()}); }

const check::Keeping* kept(const check::Report& report, const std::string& what) {
  for (const check::Keeping& k : report.keepings)
    if (k.what == what) return &k;
  return nullptr;
}

bool symlink_exists(const path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0;
}

class CheckReport : public test::CheckTest {};

// Every way an entry goes or stays, then the run: what the check said would go is gone, and
// everything it said would stay is still there.
TEST_F(CheckReport, WhatItSaysTheRunDeletesAndKeepsIsWhatTheRunDoes) {
  put("a.txt", "hello");
  put("ro.txt");
  ASSERT_EQ(chmod((temp() / "ro.txt").c_str(), 0444), 0);
  put("tree/sub/f", "xyz");
  put("tree/g", "y");
  put("whole/w", "w");
  put(".hidden");
  put("Long Name.text", "zz");
  put("again.txt", "old");
  ASSERT_EQ(symlink("/nonexistent/target", (temp() / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((temp() / "fifo").c_str(), 0600), 0);
  run();
  // Newcomers: one that takes a recorded name, one inside a recorded tree, one unrecorded.
  test::fs::remove(temp() / "again.txt");
  put("again.txt", "new");
  put("tree/newinside", "n");
  put("new.txt");
  {
    std::ofstream index(root() / "CLWARDEN.IDX", std::ios::binary | std::ios::app);
    index << "NOTHERE.TXT\r\n..\\X\r\nLONGFILENAME\r\nTORN.TXT";
  }

  const check::Report report = examine_now();
  ASSERT_TRUE(report.works());
  EXPECT_EQ(report.nothing_deleted_because, "");
  std::vector<std::string> deleted;
  for (const check::Deletion& d : report.deletions) deleted.push_back(d.index_line + " " + d.kind);
  std::sort(deleted.begin(), deleted.end());
  // A tree that keeps a newcomer stays: what goes of it is each part that goes whole.
  EXPECT_EQ(deleted,
            (std::vector<std::string>{
                "A.TXT file", "LINK link", "TREE\\ directory tree in a kept tree",
                "TREE\\ file in a kept tree", "WHOLE\\ directory tree", "~CQ17869.TEX file"}));
  for (const check::Deletion& d : report.deletions) {
    if (d.index_line == "A.TXT") {
      EXPECT_EQ(d.size, 5u);
    }
    if (d.index_line == "WHOLE\\") {
      EXPECT_EQ(d.entries, 2u);
    }
    if (d.host_path == (temp() / "tree/sub").string()) {
      EXPECT_EQ(d.entries, 2u);
    }  // sub and sub/f
  }
  struct Expected {
    const char* what;
    const char* why;
  };
  const Expected expected[] = {
      {"RO.TXT", "read-only"},
      {"AGAIN.TXT", "newcomer"},
      {"newinside", "newcomer"},
      {"NOTHERE.TXT", "matches nothing"},
      {"..\\X", "names nothing inside the folder"},
      {"LONGFILENAME", "is not an 8.3 name"},
      {"TORN.TXT", "no CR LF"},
      {".hidden", "hidden"},
      {"fifo", "system entry"},
      {"new.txt", "not in the index"},
  };
  for (const Expected& e : expected) {
    const check::Keeping* k = kept(report, e.what);
    ASSERT_NE(k, nullptr) << e.what;
    EXPECT_NE(k->why.find(e.why), std::string::npos) << e.what << ": " << k->why;
  }

  run();
  for (const check::Deletion& d : report.deletions)
    EXPECT_FALSE(symlink_exists(d.host_path)) << d.host_path;
  EXPECT_FALSE(test::fs::exists(temp() / "tree/sub"));
  const check::Keeping* tree = kept(report, "TREE\\");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->host_path, (temp() / "tree").string());
  EXPECT_NE(tree->why.find("holds entries that stay"), std::string::npos) << tree->why;
  for (const check::Keeping& k : report.keepings)
    if (!k.host_path.empty()) {
      EXPECT_TRUE(symlink_exists(k.host_path)) << k.host_path;
    }
}

// Every path below `top`, links not followed.
std::set<std::string> all_paths(const path& top) {
  std::set<std::string> paths;
  std::error_code ec;
  for (auto it = test::fs::recursive_directory_iterator(top, ec);
       !ec && it != test::fs::recursive_directory_iterator(); it.increment(ec))
    paths.insert(it->path().string());
  return paths;
}

// On a mixed folder, the entries that the check says the next run deletes (a tree with all
// below it) are exactly the entries that run removes: trees with and without newcomers at
// several depths, read-only files at the top and inside, links, hidden entries, recorded
// names taken by newcomers, old files and folders moved in.
TEST_F(CheckReport, WhatItSaysTheNextRunDeletesIsExactlyWhatItRemoves) {
  // A folder of the user's own on the same disk, whose old entries are moved in later.
  test::ScratchDir docs;
  for (const char* name :
       {"REPORT.TXT", "NOTES.TXT", "PROJECT/ONE.TXT", "PROJECT/PARTS/TWO.TXT", "SWAP/OLD.TXT"}) {
    test::fs::create_directories((docs.path() / name).parent_path());
    std::ofstream(docs.path() / name) << "old";
  }
  put("plain.txt");
  put("ro.txt");
  ASSERT_EQ(chmod((temp() / "ro.txt").c_str(), 0444), 0);
  put(".hidden", "h");
  put("taken.txt", "old");
  put("whole/a/b/c.txt");
  put("whole/ro.txt");
  ASSERT_EQ(chmod((temp() / "whole/ro.txt").c_str(), 0444), 0);
  put("mixed/old/gone.txt");
  put("mixed/old/deep/keepsnew/old.txt");
  put("mixed/side/s.txt");
  put("mixed/f.txt");
  put("mixed/.hid");
  put("newtree/x.txt");
  ASSERT_EQ(symlink("plain.txt", (temp() / "link").c_str()), 0);
  ASSERT_EQ(symlink("/", (temp() / "mixed/rootlink").c_str()), 0);
  run();
  // Newcomers: a recorded name taken again, files and a folder deep inside recorded trees.
  test::fs::remove(temp() / "taken.txt");
  put("taken.txt", "new");
  put("mixed/old/deep/keepsnew/new.txt");
  put("mixed/newdir/n.txt");
  put("unrecorded.txt");
  // Moved in, every time inside them older than the listing: a file deep in a recorded
  // tree and one at the top, a folder beside it, and a folder under a recorded name.
  test::fs::rename(docs.path() / "REPORT.TXT", temp() / "mixed/old/deep/REPORT.TXT");
  test::fs::rename(docs.path() / "NOTES.TXT", temp() / "notes.txt");
  test::fs::rename(docs.path() / "PROJECT", temp() / "mixed/PROJECT");
  test::fs::remove_all(temp() / "newtree");
  test::fs::rename(docs.path() / "SWAP", temp() / "newtree");
  // Lines a person put first: a pattern at the top, which a read-only match stops and which
  // passes over newcomers, and one in a subfolder.
  const std::string index = read_file("CLWARDEN.IDX");
  write_file("CLWARDEN.IDX", "*.TXT\r\nMIXED\\OLD\\*.*\r\n" + index);

  const check::Report report = examine_now();
  ASSERT_TRUE(report.works());
  ASSERT_EQ(report.nothing_deleted_because, "");
  std::set<std::string> said;
  const std::set<std::string> before = all_paths(temp());
  for (const check::Deletion& d : report.deletions) {
    said.insert(d.host_path);
    for (const std::string& below : before)
      if (below.rfind(d.host_path + "/", 0) == 0) said.insert(below);
  }
  run();
  const std::set<std::string> after = all_paths(temp());
  std::set<std::string> removed;
  for (const std::string& p : before)
    if (!after.count(p)) removed.insert(p);
  EXPECT_EQ(said, removed);
  EXPECT_TRUE(after.count((temp() / "mixed/old/deep/keepsnew/new.txt").string()));
  EXPECT_FALSE(after.count((temp() / "mixed/side").string()));
  for (const char* moved :
       {"mixed/old/deep/REPORT.TXT", "notes.txt", "mixed/PROJECT/PARTS/TWO.TXT", "newtree/OLD.TXT"})
    EXPECT_TRUE(after.count((temp() / moved).string())) << moved;
}

// A pattern passes over newcomers in the check as in the run: made so that newcomers come
// first in the folder's order, the old file after them is still said to go, and goes.
TEST_F(CheckReport, APatternPassesOverNewcomersAsTheRunDoes) {
  for (int i = 0; i < 6; ++i) put("M" + std::to_string(i) + ".TXT", "old");
  run();
  std::vector<std::string> order;
  for (const auto& entry : test::fs::directory_iterator(temp()))  // readdir's order
    order.push_back(entry.path().filename().string());
  const std::string old = order.back();
  for (const std::string& name : order)
    if (name != old) {
      test::fs::remove(temp() / name);
      put(name, "newcomer");
    }
  ASSERT_NE(test::fs::directory_iterator(temp())->path().filename(), old)
      << "no newcomer comes before the old file";
  write_file("CLWARDEN.IDX", "M?.TXT\r\n");
  const check::Report report = examine_now();
  std::vector<std::string> said;
  for (const check::Deletion& d : report.deletions) said.push_back(d.host_path);
  EXPECT_EQ(said, std::vector<std::string>{(temp() / old).string()});
  run();
  for (const std::string& name : order)
    EXPECT_EQ(test::fs::exists(temp() / name), name != old) << name;
}

// The guards that make a whole purge delete nothing: another folder than the recorded
// one, a record that cannot be read, and a record of a moment the clock has not reached. The run
// then deletes nothing either.
TEST_F(CheckReport, AGuardThatStopsThePurgeIsSaidAndHolds) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* why;
  };
  const Case cases[] = {
      {"another folder",
       [this] {
         const path other = map_drive('U');
         test::fs::copy(temp(), other, test::fs::copy_options::recursive);
         write_file("CLWARDEN.DIR", "U:\\\r\n");
       },
       "not the folder that the index was recorded for"},
      {"damaged record",
       [this] { write_file(".clwarden-listing", "clearwarden listing record 9\n"); },
       "cannot be read"},
      {"a clock set back", [this] { ASSERT_TRUE(move_listing_moment(3600, Boot::kAnother)); },
       "the clock was set back since"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    put("a.txt");
    run();
    c.change();
    const check::Report report = examine_now();
    EXPECT_TRUE(report.works());
    EXPECT_NE(report.nothing_deleted_because.find(c.why), std::string::npos)
        << report.nothing_deleted_because;
    EXPECT_TRUE(report.deletions.empty());
    const check::Keeping* k = kept(report, "A.TXT");
    ASSERT_NE(k, nullptr);
    EXPECT_NE(k->why.find("nothing is deleted"), std::string::npos) << k->why;
    // With the entry that the line names: not given again as one that no line names.
    EXPECT_EQ(k->host_path, report.temp_host_path + "/a.txt");
    EXPECT_EQ(kept(report, "a.txt"), nullptr);
    const std::string folder = report.temp_host_path;
    run();
    EXPECT_TRUE(test::fs::exists(path(folder) / "a.txt")) << folder;
  }
}

// An index that is there and cannot be read is no first run's missing index: no run can
// replace it either, so the configuration does not work.
TEST_F(CheckReport, AnIndexThatCannotBeReadIsAProblem) {
  put("a.txt");
  test::fs::create_directory(root() / "CLWARDEN.IDX");
  const check::Report report = examine_now();
  EXPECT_FALSE(report.works());
  const auto index =
      std::find_if(report.configuration.begin(), report.configuration.end(),
                   [](const check::ConfigItem& item) { return item.part == "index"; });
  ASSERT_NE(index, report.configuration.end());
  EXPECT_EQ(index->verdict, check::Verdict::kProblem);
  EXPECT_NE(index->detail.find("error 75"), std::string::npos) << index->detail;
  EXPECT_NE(report.nothing_deleted_because.find("cannot be read"), std::string::npos);
  // Nor does it promise that the next run records the folder's entries.
  ASSERT_EQ(report.keepings.size(), 1u);
  EXPECT_EQ(report.keepings[0].what, "a.txt");
  EXPECT_EQ(report.keepings[0].why,
            "not in the index, and no run records it while the index cannot be replaced");
  // Without one, a first run only records: that works.
  test::fs::remove(root() / "CLWARDEN.IDX");
  EXPECT_TRUE(examine_now().works());
}

// The minimum age in force is shown, and the check keeps what the run keeps under it; a
// value that cannot be read is a problem that keeps every run from deleting.
TEST_F(CheckReport, TheMinimumAgeIsShownAndKeepsAsInTheRun) {
  put("a.txt");
  run();
  const auto age_item = [](const check::Report& report) {
    return std::find_if(report.configuration.begin(), report.configuration.end(),
                        [](const check::ConfigItem& item) { return item.part == "minimum age"; });
  };
  const check::Report without = examine_now();
  EXPECT_EQ(age_item(without), without.configuration.end());
  ASSERT_EQ(without.deletions.size(), 1u);
  struct Unset {
    ~Unset() { unsetenv("CLEARWARDEN_MIN_AGE"); }
  } unset_at_end;
  setenv("CLEARWARDEN_MIN_AGE", "1w", 1);
  const check::Report with = examine_now();
  const auto shown = age_item(with);
  ASSERT_NE(shown, with.configuration.end());
  EXPECT_EQ(shown->verdict, check::Verdict::kOk);
  EXPECT_EQ(shown->value, "1w");
  EXPECT_TRUE(with.deletions.empty());
  ASSERT_NE(kept(with, "A.TXT"), nullptr);
  EXPECT_EQ(kept(with, "A.TXT")->why.find("younger than the minimum age"), 0u);
  setenv("CLEARWARDEN_MIN_AGE", "1 fortnight", 1);
  const check::Report slip = examine_now();
  ASSERT_NE(age_item(slip), slip.configuration.end());
  EXPECT_EQ(age_item(slip)->verdict, check::Verdict::kProblem);
  EXPECT_FALSE(slip.run_may_start());
  EXPECT_TRUE(slip.deletions.empty());
  unsetenv("CLEARWARDEN_MIN_AGE");
  run();  // the run deletes it, as the check said without an age
  EXPECT_FALSE(test::fs::exists(temp() / "a.txt"));
}

// Where the runs write their metrics, when they do; a metrics file never makes the
// configuration fail, since a run that cannot write one still cleans.
TEST_F(CheckReport, SaysWhereTheMetricsGo) {
  struct Case {
    const char* path;
    const char* instance;
    bool said;
    check::Verdict verdict;
    std::string detail;
  } cases[] = {
      {nullptr, nullptr, false, check::Verdict::kOk, ""},
      {"/var/lib/prometheus/node-exporter/clearwarden.prom", nullptr, true, check::Verdict::kOk,
       "written at the end of each run, without an instance label"},
      {"/srv/cw.prom", "a\"b", true, check::Verdict::kOk,
       "written at the end of each run, with the label instance=\"a\\\"b\""},
      {"cw.prom", "x", true, check::Verdict::kNote,
       "it is no absolute path of a file: the runs write no metrics"},
      {"/srv/", nullptr, true, check::Verdict::kNote,
       "it is no absolute path of a file: the runs write no metrics"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(unset)");
    if (c.path) setenv("CLEARWARDEN_METRICS", c.path, 1);
    if (c.instance) setenv("CLEARWARDEN_METRICS_INSTANCE", c.instance, 1);
    const check::Report report = examine_now();
    unsetenv("CLEARWARDEN_METRICS");
    unsetenv("CLEARWARDEN_METRICS_INSTANCE");
    EXPECT_TRUE(report.works());
    const auto metrics =
        std::find_if(report.configuration.begin(), report.configuration.end(),
                     [](const check::ConfigItem& item) { return item.part == "metrics"; });
    ASSERT_EQ(metrics != report.configuration.end(), c.said);
    if (!c.said) continue;
    EXPECT_EQ(metrics->value, "CLEARWARDEN_METRICS=" + std::string(c.path));
    EXPECT_EQ(metrics->verdict, c.verdict);
    EXPECT_EQ(metrics->detail, c.detail);
  }
}

TEST(CheckVisibleBytes, ShowsLineEndsBlanksAndControlBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"T:\\\r\n", "T:\\<CR><LF>"},
      {"T:\\\n", "T:\\<LF>"},
      {"T:\\", "T:\\"},
      {" T:\\ \r\n", "<SP>T:\\<SP><CR><LF>"},
      {"T:\\a b", "T:\\a b"},
      {"T:\\\tx", "T:\\<TAB>x"},
      {std::string("T:\\\x1b", 4), "T:\\<1B>"},
      {"", "(empty)"},
      {"\xEF\xBB\xBFT:\\\r\n", "<EF><BB><BF>T:\\<CR><LF>"},
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(check::visible_bytes(bytes), shown) << shown;
}

}  // namespace
}  // namespace cw
