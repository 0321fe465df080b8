/*
 * Pins down by example how NaturalLess orders charset names and which EntityTable keys answer a
 * lookup by byte. Each OrderCase is compared in both directions, so a pair that came out equal
 * would fail as surely as a reversed one. A second test hands the same function to std::sort, and
 * the last takes one table through adds, lookups and RemoveAll, in that order.
 */
#include "engine/natural_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/entity_table.hpp"

namespace veltorin {
namespace {

struct OrderCase {
  // Becomes part of the test's name, so it must be unique and hold only letters and digits.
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

// Digit runs compare by value: in CP850 and CP1250 the text ties, then 850 < 1250, though the byte
// '8' is above '1'. "a01" and "a1" tie at 1, so the byte '0' decides; in "a1b" and "a01c" the
// later 'b' < 'c' decides first.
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
  // std::sort needs a strict order: a comparator that is true for equal names is undefined
  // behaviour.
  for (const std::string& name : names) EXPECT_FALSE(NaturalLess(name, name)) << name;
  std::sort(names.begin(), names.end(), NaturalLess);
  EXPECT_EQ(names, (std::vector<std::string>{"CP437", "CP850", "CP1250", "CP1252", "ISO-8859-1",
                                             "ISO-8859-2", "ISO-8859-10", "ISO-8859-16", "KOI8-R",
                                             "MacRoman"}));
}

TEST(CharsetLoadTable, OnlyThreeDigitCodesReachTheByteTable) {
  EntityTable table;
  ASSERT_TRUE(table.Add("233", "&eacute;"));
  // Add accepts these three keys, yet the lookups of 128, 129 and 65 below find nothing.
  ASSERT_TRUE(table.Add("0128", "no"));
  ASSERT_TRUE(table.Add(" 129", "no"));
  ASSERT_TRUE(table.Add("65", "no"));
  // A duplicate key is refused and the first text stays.
  EXPECT_FALSE(table.Add("233", "again"));
  // Fatal on null, since the next line dereferences the result.
  ASSERT_NE(table.Replacement(233), nullptr);
  EXPECT_EQ(*table.Replacement(233), "&eacute;");
  EXPECT_EQ(table.Replacement(128), nullptr);
  EXPECT_EQ(table.Replacement(129), nullptr);
  EXPECT_EQ(table.Replacement(65), nullptr);
  table.RemoveAll();
  // Both lookups, by byte and by key, must forget the entry.
  EXPECT_EQ(table.Replacement(233), nullptr);
  EXPECT_FALSE(table.Exists("233"));
}

}  // namespace
}  // namespace veltorin
