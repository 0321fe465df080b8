/*
 * Checks the order in which charset names are listed: digit runs compare by value, the bytes
 * around them as unsigned. A table of pairs tries NaturalLess on single rules, a second test hands
 * it to std::sort, and the last goes through FillCharsetList with files in a temporary folder and
 * a scripted window.
 */
#include "engine/natural_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/scripted_window.hpp"
#include "support/temp_dir.hpp"
#include "window/procedures.hpp"

namespace veltorin {
namespace {

struct OrderCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string less;
  std::string greater;
};

class NaturalLessTest : public testing::TestWithParam<OrderCase> {};

// Each row: `less` comes strictly before `greater`, and not the other way round.
TEST_P(NaturalLessTest, OrdersThePair) {
  const OrderCase& c = GetParam();
  EXPECT_TRUE(NaturalLess(c.less, c.greater));
  EXPECT_FALSE(NaturalLess(c.greater, c.less));
}

// Plain byte order would reverse some rows: 8 is above 1, yet CP850 precedes CP1250 because 850 is
// less than 1250. Leading zeros count only in a full tie: a01 precedes a1 by bytes, but a1b
// precedes a01c because b against c decides first.
INSTANTIATE_TEST_SUITE_P(
    Cases, NaturalLessTest,
    testing::Values(OrderCase{"OneDigitBeforeTwo", "ISO-8859-2", "ISO-8859-10"},
                    OrderCase{"ThreeDigitsBeforeFour", "CP850", "CP1250"},
                    OrderCase{"SameLengthByValue", "CP437", "CP850"},
                    OrderCase{"NumbersLongerThanAnyInteger", "x99999999999999999999999",
                              "x100000000000000000000000"},
                    OrderCase{"TextBeforeTheNumberDecidesFirst", "CP9", "ISO1"},
                    OrderCase{"PrefixFirst", "KOI8", "KOI8-R"},
                    OrderCase{"NumberThenText", "a2b", "a10"},
                    OrderCase{"BytesOutsideTheNumbers", "KOI8-R", "KOI8-U"},
                    OrderCase{"CapitalsBeforeSmall", "Z1", "a1"},
                    OrderCase{"DigitRunAmongBytesWhereItsDigitsWould", "a-1", "a1"},
                    OrderCase{"DigitRunBeforeLetters", "a9", "aa"},
                    OrderCase{"HighBytesUnsigned", "z", "\xC3\xA9"},
                    OrderCase{"LeadingZerosTieBrokenByBytes", "a01", "a1"},
                    OrderCase{"TieBreakOnlyAfterTheWholeName", "a1b", "a01c"},
                    OrderCase{"EmptyFirst", "", "0"}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(NaturalLess, IsIrreflexiveAndSortsTheShippedNamesAsAPersonWould) {
  std::vector<std::string> names = {"ISO-8859-10", "CP1252", "ISO-8859-2",  "CP437",  "ISO-8859-1",
                                    "CP850",       "KOI8-R", "ISO-8859-16", "CP1250", "MacRoman"};
  // std::sort requires a strict order; a comparison that held a name less than itself would make
  // the sort below undefined.
  for (const std::string& name : names) EXPECT_FALSE(NaturalLess(name, name)) << name;
  std::sort(names.begin(), names.end(), NaturalLess);
  EXPECT_EQ(names, (std::vector<std::string>{"CP437", "CP850", "CP1250", "CP1252", "ISO-8859-1",
                                             "ISO-8859-2", "ISO-8859-10", "ISO-8859-16", "KOI8-R",
                                             "MacRoman"}));
}

TEST(FillCharsetList, ListsInNaturalOrderAndSelectsByName) {
  test::TempDir dir;
  for (const char* name : {"ISO-8859-10", "CP1252", "ISO-8859-2", "CP850", "CP437"}) {
    test::WriteFile(dir / name, "");
  }
  test::ScriptedWindow window;
  window.charsetFolder = dir.path();
  FillCharsetList(window, "CP1252");
  EXPECT_EQ(window.charsetItems,
            (std::vector<std::string>{"CP437", "CP850", "CP1252", "ISO-8859-2", "ISO-8859-10"}));
  // The index counts in the sorted list: CP1252 was created second but comes third, after CP437
  // and CP850.
  EXPECT_EQ(window.selectedIndex, 2);
}

}  // namespace
}  // namespace veltorin
