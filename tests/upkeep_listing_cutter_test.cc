#include <gtest/gtest.h>

#include <optional>

#include "test_support.h"
#include "upkeep/listing_cutter.h"

namespace cw {
namespace {

using test::listing_columns;

struct CutCase {
  const char* what;
  std::string line;
  std::optional<std::string> entry;  // nullopt: the line is skipped
};

TEST(ListingCutter, LineKinds) {
  const CutCase cases[] = {
      {"empty line", "", std::nullopt},
      {"heading", " Directory of C:\\WINDOWS\\TEMP", std::nullopt},
      {"dot entry", listing_columns(".", "", "<DIR>", "  12-30-26  4:15a"), std::nullopt},
      {"dot-dot entry", listing_columns("..", "", "<DIR>", "  12-30-26  4:15a"), std::nullopt},
      {"blank first, rest like an entry", " README  TXT", std::nullopt},
      {"file without extension", listing_columns("MAKEFILE", "", "", "  120 12-30-26"), "MAKEFILE"},
      {"8 + 3", listing_columns("LONGNAME", "TXT", "", "    7 12-30-26"), "LONGNAME.TXT"},
      {"subdirectory", listing_columns("CACHE", "", "<DIR>", "  12-30-26  4:15a"), "CACHE\\"},
      {"subdirectory with extension", listing_columns("OLD", "BAK", "<DIR>"), "OLD.BAK\\"},
      {"lower-case dir marker", listing_columns("CACHE", "", "<dir>"), "CACHE"},
      {"dir marker not alone in the field", listing_columns("CACHE", "", "<DIR"), "CACHE"},
      {"short line, name only", "AB", "AB"},
      {"line of 8 with trailing blanks", "ABC     ", "ABC"},
      {"short line ending in the extension", "A        B", "A.B"},
      {"tab at the end of the name field", listing_columns("NAME\t", "TXT", ""), "NAME\t.TXT"},
      {"leading blank of a field kept", "A         XY", "A. XY"},
      {"long name after column 21",
       listing_columns("~K3J9_2Q", "DOC", "", "   10 12-30-26  4:15a My <DIR> Report.docx"),
       "~K3J9_2Q.DOC"},
      {"message line", "File not found", "File not.fou"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(index_entry_for(c.line), c.entry);
  }
}

TEST(ListingCutter, FieldsHoldOnlyExistingCharacters) {
  EXPECT_EQ(listing_extension("ABCDEFGHI"), "");
  EXPECT_EQ(listing_type("ABCDEFGH TXT  "), "");
  EXPECT_EQ(listing_type("ABCDEFGH TXT   <DI"), "<DI");
  EXPECT_EQ(listing_field("A  ", 1, 8), "A");
}

}  // namespace
}  // namespace cw
