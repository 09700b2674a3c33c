// A run that cannot tell what the previous listing saw deletes nothing: no record beside the
// index, or one that cannot be read. A settings file whose first line cannot be read whole
// is never replaced by the default.
#include <filesystem>
#include <string>

#include "upkeep_safety_fixture.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class DoubtAttack : public test::SafetyTest {};

TEST_F(DoubtAttack, WithoutAReadableRecordNothingIsDeletedAndTheNextRunRecordsAfresh) {
  struct Case {
    const char* what;
    const char* record;  // the record's new bytes; null: removed
    const char* said;
  };
  const Case cases[] = {
      {"the record removed (a clean-up of dot files)", nullptr,
       "there is no record of the "
       "previous listing"},
      {"the record damaged", "clearwarden listing record 9\n", "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(temp("OLD.TXT"), "recorded");
    make_dir(temp("OLDDIR"));
    make(temp("OLDDIR/IN.TXT"));
    run();
    // A newcomer takes a recorded name; then the record goes or is damaged.
    fs::remove(temp_host("OLD.TXT"));
    make(temp("OLD.TXT"), "newcomer");
    if (c.record)
      write_file(".clwarden-listing", c.record);
    else
      fs::remove(host(".clwarden-listing"));
    const test::ProgramResult doubted = run();
    EXPECT_EQ(read_file(temp("OLD.TXT")), "newcomer");
    EXPECT_TRUE(exists(temp("OLDDIR/IN.TXT")));
    EXPECT_NE(doubted.output.find(c.said), std::string::npos) << doubted.output;
    EXPECT_NE(doubted.output.find("nothing is deleted this run"), std::string::npos)
        << doubted.output;
    EXPECT_EQ(doubted.output.find("Deleting: "), std::string::npos) << doubted.output;
    // That run recorded the folder with a record of its own: the next one deletes.
    run();
    EXPECT_FALSE(exists(temp("OLD.TXT")));
    EXPECT_FALSE(exists(temp("OLDDIR")));
  }
  expect_outside_untouched();
}

TEST_F(DoubtAttack, ASettingsLineThatCannotBeReadWholeIsNeverWrittenBack) {
  make(temp("OLD.TXT"), "recorded");
  run();
  const std::string index = read_file("CLWARDEN.IDX");
  ASSERT_EQ(index, "OLD.TXT\r\n");
  for (const std::size_t length : {32768u, 40000u, 100000u}) {
    SCOPED_TRACE(length);
    const std::string settings =
        "C:\\" + std::string(length - 3, 'A') + "\r\nC:\\WINDOWS\\TEMP\r\n";
    write_file("CLWARDEN.DIR", settings);
    for (int round = 1; round <= 2; ++round) {
      const test::ProgramResult result = run();
      EXPECT_EQ(read_file("CLWARDEN.DIR"), settings);
      EXPECT_EQ(read_file("CLWARDEN.IDX"), index);
      EXPECT_TRUE(exists(temp("OLD.TXT")));
      EXPECT_NE(result.output.find("cannot be read whole (" + std::to_string(length) +
                                   " bytes, longer than the 32767 a line may hold)"),
                std::string::npos)
          << result.output.substr(0, 2000);
      EXPECT_EQ(result.output.find("Deleting: "), std::string::npos);
    }
  }
  expect_outside_untouched();
}

}  // namespace
}  // namespace cw
