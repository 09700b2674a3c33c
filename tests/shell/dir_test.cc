/*
 * Checks what DIR prints and which entries it leaves out. The DirCommand tests run a whole command
 * line through run_interpreter(), split the output with crlf_lines(), and hold it against
 * expected_entries() or against what the host directory itself reports. field() and shown_name()
 * turn an entry line's fixed columns back into a DOS name, so that a listing can be looked up and
 * its order compared. The DirListing and ListingLine tests pass by the interpreter: they call the
 * listing functions on values made in memory, where exact text is checked or no real directory
 * would do.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dos/dos_name.h"
#include "shell/dir_listing.h"
#include "shell/listing_line.h"
#include "shell_listing_fixture.h"
#include "shell_test_helpers.h"

namespace cw {
namespace {

namespace fs = std::filesystem;
using test::crlf_lines;
using test::is_entry_line;
using test::run_interpreter;

// Columns count from 1 and both ends are included, so 10 to 12 is substr(9, 3). A line that ends
// before `first` gives an empty string; one that ends inside the range gives a shorter field.
std::string field(const std::string& line, std::size_t first, std::size_t last) {
  if (line.size() < first) return "";
  return line.substr(first - 1, last - first + 1);
}

// resize() also cuts a text longer than `width`, so the result has exactly that many characters.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// The DOS name an entry line shows in columns 1-12, with "\" when it has "<DIR>".
std::string shown_name(const std::string& line) {
  // Blanks at the end of either part are padding: "README   TXT" becomes "README.TXT", and a blank
  // extension leaves the name without a dot.
  std::string base = field(line, 1, 8), extension = field(line, 10, 12);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!extension.empty() && extension.back() == ' ') extension.pop_back();
  std::string name = extension.empty() ? base : base + "." + extension;
  return field(line, 16, 20) == "<DIR>" ? name + "\\" : name;
}

// Adds the listing order, which the map of expected entries cannot give: a std::map is sorted by
// DOS name.
class DirCommand : public test::MixedTempDirectory {
 protected:
  // The DOS names of `expected` (as expected_entries() gives them) in the order in which
  // the host directory holds their host names: the order DIR lists them in.
  std::vector<std::string> in_directory_order(const std::map<std::string, std::string>& expected) {
    // Turned round to be looked up by host name, since the walk below meets host names.
    std::map<std::string, std::string> dos_of;
    for (const auto& [dos_name, host_name] : expected) dos_of[host_name] = dos_name;
    std::vector<std::string> order;
    // directory_iterator promises no particular order, so the result is comparable to DIR's only
    // while the directory stays unchanged between the two readings.
    for (const auto& item : fs::directory_iterator(host("WINDOWS/TEMP"))) {
      const auto found = dos_of.find(item.path().filename().string());
      if (found != dos_of.end()) order.push_back(found->second);
    }
    return order;
  }
};

TEST_F(DirCommand, EntryLinesKeepTheirColumns) {
  const std::map<std::string, std::string> expected = expected_entries();
  std::vector<std::string> listed;
  for (const std::string& line : crlf_lines(run_interpreter("DIR C:\\WINDOWS\\TEMP\\"))) {
    if (!is_entry_line(line)) continue;
    const std::string name = shown_name(line);
    SCOPED_TRACE(line);
    // Must stop the test here: at() below would throw for a name that is not expected.
    ASSERT_EQ(expected.count(name), 1u);
    const std::string& host_name = expected.at(name);
    const bool directory = name.back() == '\\';
    const std::string dos_name = directory ? name.substr(0, name.size() - 1) : name;
    const std::size_t dot = dos_name.find('.');
    // Without a dot, `dot` is npos and substr() takes the whole name.
    EXPECT_EQ(field(line, 1, 8), padded(dos_name.substr(0, dot), 8));
    EXPECT_EQ(field(line, 9, 9), " ");
    EXPECT_EQ(field(line, 10, 12),
              padded(dot == std::string::npos ? "" : dos_name.substr(dot + 1), 3));
    EXPECT_EQ(field(line, 13, 15), "   ");
    EXPECT_EQ(field(line, 16, 20), directory ? "<DIR>" : "     ");
    // The long name follows the date and time exactly when the DOS name is an alias.
    const bool alias = to_upper_ascii(host_name) != dos_name;
    // The leading blank belongs to the match, so a longer name that merely ends in the same
    // letters does not count.
    const std::string shown_long = " " + printable_name(host_name);
    // The length test comes first because the subtraction after it would wrap on a short line. It
    // also keeps the match beyond column 21, so the DOS name's own columns cannot pass for a long
    // name.
    const bool ends_with_long =
        line.size() > 21 + shown_long.size() &&
        line.compare(line.size() - shown_long.size(), shown_long.size(), shown_long) == 0;
    EXPECT_EQ(ends_with_long, alias);
    listed.push_back(name);
  }
  // Needed beside the order check: in_directory_order() drops an expected name that the host
  // directory lacks, so both lists could miss the same entry and still be equal.
  EXPECT_EQ(listed.size(), expected.size());
  // In the order the directory holds its entries, as DOS lists them: unsorted.
  EXPECT_EQ(listed, in_directory_order(expected));
}

// A DOS name that two entries share under both hashes is never listed. No two real host
// names are known to do that, so the same name twice, as only an in-memory directory can
// hold it, stands in for them.
TEST(DirListing, LeavesOutNamesSharedUnderBothHashes) {
  // Of the four names, both twins and the one with a leading dot must go, which leaves b.txt
  // alone.
  const DirectoryIndex index =
      DirectoryIndex::of_names({"long twin name.txt", "b.txt", "long twin name.txt", ".hid"});
  std::vector<std::pair<std::string, std::string>> listed;
  for_each_listable(index, [&](const ListedName& name) {
    listed.emplace_back(name.dos(), name.host);
    return true;
  });
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, "B.TXT");
  EXPECT_EQ(listed[0].second, "b.txt");
}

TEST_F(DirCommand, LeavesOutHiddenAndSystemEntries) {
  const std::string output = run_interpreter("DIR C:\\WINDOWS\\TEMP");
  // Entries whose first aliases collide are listed under their second ones, never under
  // the shared one, which names nothing.
  ASSERT_EQ(alias_of("scratch file 175376.txt"), "~FOUEC5M.TXT");
  // Searched without its extension, because a listing puts a blank where the name has its dot:
  // "~FOUEC5M.TXT" would never be found.
  EXPECT_EQ(output.find("FOUEC5M"), std::string::npos);
  for (const char* name : {"scratch file 175376.txt", "scratch file 332507.txt"}) {
    const std::string second = second_alias_of(name);
    // Rebuilds the columns from an alias with an eight-character base: the dot at index 8 is
    // replaced by a blank, as in "~FOUEC5M TXT".
    const std::string shown = second.substr(0, 8) + " " + second.substr(9);
    EXPECT_NE(output.find(shown), std::string::npos) << name;
  }
  EXPECT_EQ(output.find("hidden"), std::string::npos);
  // Both spellings are looked for, since the long name keeps the host's letters and the DOS
  // columns are in upper case.
  EXPECT_EQ(output.find("pipe"), std::string::npos);
  EXPECT_EQ(output.find("PIPE"), std::string::npos);
  // The host name with a newline is shown on its entry's own line, made safe.
  EXPECT_NE(output.find(" bad?name\r\n"), std::string::npos);
}

TEST_F(DirCommand, SymbolicLinkIsAFileOfItsOwnSize) {
  // lstat() reports a symbolic link's size as the length of its target path, so that length is
  // what the line must show.
  const std::string target_length = std::to_string(outside_.string().size());
  for (const std::string& line : crlf_lines(run_interpreter("DIR C:\\WINDOWS\\TEMP"))) {
    // rfind() from position 0 is a test for the start of the line; the name is padded to eight
    // columns, then comes the gap and the extension.
    if (line.rfind("LINK     LNK", 0) != 0) continue;
    EXPECT_EQ(field(line, 16, 20), "     ");
    EXPECT_NE(line.find(" " + target_length + " "), std::string::npos) << line;
    return;
  }
  // Reached only when the loop found no such line, so a missing link cannot pass unnoticed.
  ADD_FAILURE() << "no line for the link";
}

TEST_F(DirCommand, HeadingsDotsAndTotals) {
  const std::vector<std::string> lines = crlf_lines(run_interpreter("DIR C:\\WINDOWS\\TEMP\\"));
  // Three heading lines, two dot lines and two totals: the least that the fixed indexes below may
  // rely on.
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], " Volume in drive C has no label");
  EXPECT_EQ(lines[1], " Directory of C:\\WINDOWS\\TEMP");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(field(lines[3], 1, 15), padded(".", 15));
  EXPECT_EQ(field(lines[3], 16, 20), "<DIR>");
  EXPECT_EQ(field(lines[4], 1, 15), padded("..", 15));
  EXPECT_EQ(field(lines[4], 16, 20), "<DIR>");
  // 10 regular files and the link (counted by its own size), 4 subdirectories.
  std::uint64_t bytes = 0;
  for (const auto& [dos_name, host_name] : expected_entries()) {
    // lstat(), as stat() would follow the link and add the size of its target.
    struct stat st;
    ASSERT_EQ(::lstat(host("WINDOWS/TEMP/" + host_name).c_str(), &st), 0);
    // A key that ends with a backslash is a directory, which adds nothing to the byte total.
    if (dos_name.back() != '\\') bytes += static_cast<std::uint64_t>(st.st_size);
  }
  const std::string files_total = lines[lines.size() - 2];
  EXPECT_EQ(files_total.rfind("       11 file(s) ", 0), 0u) << files_total;
  // The blank before the number matters: without it a total of 512 would also match 1512.
  EXPECT_NE(files_total.find(" " + std::to_string(bytes) + " bytes"), std::string::npos)
      << files_total;
  EXPECT_EQ(lines.back(), "        4 dir(s)");
  for (const std::string& line : lines)
    if (!is_entry_line(line)) {
      EXPECT_TRUE(line.empty() || line[0] == ' ' || line[0] == '.');
    }
}

TEST_F(DirCommand, DriveRootHasDotLinesToo) {
  const std::vector<std::string> lines = crlf_lines(run_interpreter("DIR C:\\"));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[1], " Directory of C:\\");
  EXPECT_EQ(field(lines[3], 1, 2), ". ");
  EXPECT_EQ(field(lines[4], 1, 3), ".. ");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_entry_line), 1);
  EXPECT_NE(
      std::find_if(lines.begin(), lines.end(),
                   [](const std::string& l) { return l.rfind("WINDOWS        <DIR>", 0) == 0; }),
      lines.end());
}

TEST_F(DirCommand, NothingToListGivesOnlyIndentedLines) {
  fs::create_symlink(host("WINDOWS/TEMP/CACHE"), host("WINDOWS/TEMP/dirlink"));
  const char* paths[] = {
      "C:\\WINDOWS\\TEMP\\NOPE",
      "C:\\WINDOWS\\TEMP\\NOPE\\",
      "C:\\NOPE\\TEMP\\",
      "C:\\WINDOWS\\TEMP\\README.TXT",  // a file, not a directory
      "C:\\WINDOWS\\TEMP\\EMPTY\\",     // an empty directory
      "C:\\WINDOWS\\TEMP\\PIPE",        // a system entry
      "C:\\WINDOWS\\TEMP\\DIRLINK\\",   // a link to a directory is never followed
      "C:\\WINDOWS\\TEMP\\*.XYZ",       // a pattern that matches nothing
      "C:\\A|B",                        // a bad name
      "Q:\\",                           // an unmapped drive
  };
  // Stricter than the rule for a full listing: a dot may not start a line here, so even the empty
  // directory must show no "." and ".." lines.
  for (const char* path : paths) {
    const std::vector<std::string> lines = crlf_lines(run_interpreter(std::string("DIR ") + path));
    ASSERT_FALSE(lines.empty()) << path;
    for (const std::string& line : lines)
      EXPECT_TRUE(line.empty() || line[0] == ' ') << path << ": " << line;
    const std::string last = lines.back();
    EXPECT_TRUE(last == " File not found" || last == " Invalid drive") << path << ": " << last;
  }
}

TEST_F(DirCommand, PatternSelectsEntries) {
  std::vector<std::string> names;
  for (const std::string& line : crlf_lines(run_interpreter("DIR C:\\WINDOWS\\TEMP\\*.TXT")))
    if (is_entry_line(line)) names.push_back(shown_name(line));
  std::map<std::string, std::string> selected;
  // The size test keeps the start position from wrapping on short names. "README.TXT" has 10
  // characters and is compared from 6; a directory's key ends with a backslash and so never
  // matches.
  for (const auto& [dos_name, host_name] : expected_entries())
    if (dos_name.size() > 4 && dos_name.compare(dos_name.size() - 4, 4, ".TXT") == 0)
      selected[dos_name] = host_name;
  EXPECT_EQ(names, in_directory_order(selected));
  EXPECT_EQ(names.size(), 6u);  // README, NOTES, the two twins and the colliding pair
}

TEST_F(DirCommand, DirectoryOnAnotherFileSystemIsLeftOut) {
  test::TmpfsMount mount(host("WINDOWS/TEMP/MOUNTED"));
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string output = run_interpreter("DIR C:\\WINDOWS\\TEMP");
  EXPECT_EQ(output.find("MOUNTED"), std::string::npos);
  // An entry on the same file system must still be there, or an empty listing would pass the check
  // above.
  EXPECT_NE(output.find("CACHE          <DIR>"), std::string::npos);
  EXPECT_NE(run_interpreter("DIR C:\\WINDOWS\\TEMP\\MOUNTED").find(" File not found"),
            std::string::npos);
}

struct LineCase {
  ListingLine line;
  std::string start;  // columns 1-20
  std::string tail;   // what the line ends with, before CR LF
};

TEST(ListingLine, Layout) {
  // mktime() reads the fields as local time, and tm_isdst = -1 lets it work out daylight saving.
  // Years count from 1900 and months from 0, so 126 and 11 give 12-30-26.
  const std::time_t noon = [] {
    std::tm t{};
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 30, t.tm_hour = 12, t.tm_min = 5, t.tm_isdst = -1;
    return std::mktime(&t);
  }();
  // The 15-digit size is wider than its 14 columns and must be shown whole, pushing the date
  // right. A directory's size, 99 here, is left blank. The newline and the 0x7f byte of the last
  // long name each become "?".
  const LineCase cases[] = {
      {{"README.TXT", false, 7, noon, {}}, "README   TXT        ", "7 12-30-26  12:05p"},
      {{"LONGNAME.TXT", false, 123456789012345, noon, {}},
       "LONGNAME TXT        ",
       " 123456789012345 12-30-26  12:05p"},
      {{"CACHE", true, 99, noon, {}}, "CACHE          <DIR>", "               12-30-26  12:05p"},
      {{"..", true, 0, noon, {}}, "..             <DIR>", "12-30-26  12:05p"},
      {{"~ABCDEFG.TXT", false, 0, noon, "two\nlines\x7f"},
       "~ABCDEFG TXT        ",
       "12:05p two?lines?"},
  };
  for (const LineCase& c : cases) {
    std::string out;
    append_listing_line(out, c.line);
    SCOPED_TRACE(out);
    // Twenty columns and CR LF; the substr() calls below need at least that much.
    ASSERT_GE(out.size(), 22u);
    EXPECT_EQ(out.substr(0, 20), c.start);
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    const std::string body = out.substr(0, out.size() - 2);
    EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - c.tail.size()), c.tail);
  }
}

// The size stands right-aligned in 14 columns from column 21, then the date and time.
TEST(ListingLine, WholeLines) {
  std::tm t{};
  t.tm_year = 126, t.tm_mon = 0, t.tm_mday = 5, t.tm_hour = 21, t.tm_min = 4, t.tm_isdst = -1;
  const std::time_t evening = std::mktime(&t);
  // Sizes end in column 34: "0" stands there alone, "64" takes 33 and 34, and the 14 digits of the
  // last case fill 21 to 34 exactly.
  const std::pair<ListingLine, std::string> cases[] = {
      {{"A.B", false, 0, evening, {}}, "A        B                       0 01-05-26   9:04p\r\n"},
      {{"F0000001.DAT", false, 64, evening, {}},
       "F0000001 DAT                    64 01-05-26   9:04p\r\n"},
      {{"SUB", true, 0, evening, {}}, "SUB            <DIR>               01-05-26   9:04p\r\n"},
      {{"BIG", false, 99999999999999, evening, {}},
       "BIG                 99999999999999 01-05-26   9:04p\r\n"},
  };
  for (const auto& [line, expected] : cases) {
    std::string out;
    append_listing_line(out, line);
    EXPECT_EQ(out, expected);
  }
}

TEST(ListingLine, TwelveHourClock) {
  auto at = [](int hour, int minute) {
    std::tm t{};
    t.tm_year = 100, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = hour, t.tm_min = minute;
    t.tm_isdst = -1;
    return listing_date_time(std::mktime(&t));
  };
  // Midnight and noon both show 12 and differ in the letter; 23:59 becomes 11:59p. A one-digit
  // hour gets a blank in front, its minute a zero, and the year 2000 is "00".
  EXPECT_EQ(at(0, 0), "01-02-00  12:00a");
  EXPECT_EQ(at(9, 7), "01-02-00   9:07a");
  EXPECT_EQ(at(12, 30), "01-02-00  12:30p");
  EXPECT_EQ(at(23, 59), "01-02-00  11:59p");
}

}  // namespace
}  // namespace cw
