/*
 * Checks the decoding of HTML character references at three levels: whole texts, one reference at
 * the start of a string, and the writing of a code point as UTF-8. The whole texts come from a
 * table of cases, each run as its own test and compared byte for byte. Text that forms no
 * reference has to come back unchanged.
 */
#include "engine/char_refs.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veltorin {
namespace {

struct DecodeCase {
  const char* name;
  std::string text;
  std::string decoded;  // UTF-8
};

class DecodeCharacterReferencesTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCharacterReferencesTest, GivesTheTextABrowserShows) {
  EXPECT_EQ(DecodeCharacterReferences(GetParam().text), GetParam().decoded);
}

// In LongestMatchWins, "&notin;" is a name as a whole, while "&notit;" matches only the legacy
// name "not", so "it;" stays as text after the sign. The lambda at the end names each test after
// its case, so case names must be unique and made of characters GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeCharacterReferencesTest,
    testing::Values(
        // Named: the whole list, case-sensitive, the legacy names also without ';'.
        DecodeCase{"Named", "&eacute;&Eacute;&hellip;", "\xC3\xA9\xC3\x89\xE2\x80\xA6"},
        DecodeCase{"FirstAndLastOfTheList", "&AElig;&zwnj;", "\xC3\x86\xE2\x80\x8C"},
        DecodeCase{"LongestName", "&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
        DecodeCase{"LegacyWithoutSemicolon", "&eacute &copyx &frac12 &AMP",
                   "\xC3\xA9 \xC2\xA9x \xC2\xBD &"},
        DecodeCase{"OthersNeedTheirSemicolon", "&hellip &zwnj", "&hellip &zwnj"},
        DecodeCase{"WrongCaseIsNoName", "&EACUTE; &Hellip;", "&EACUTE; &Hellip;"},
        DecodeCase{"LongestMatchWins", "&notin; &notit; &not;",
                   "\xE2\x88\x89 \xC2\xACit; \xC2\xAC"},
        DecodeCase{"TwoCodePoints", "&acE;&nvlt;", "\xE2\x88\xBE\xCC\xB3<\xE2\x83\x92"},
        DecodeCase{"NoReference", "& &; &foo; &#; &#x; &#xG; x&", "& &; &foo; &#; &#x; &#xG; x&"},
        // Numeric: the ';' optional, any number of digits, hex in either case.
        DecodeCase{"Numeric", "&#233;&#0233&#xE9;&#Xe9 &#x1F600;",
                   "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 \xF0\x9F\x98\x80"},
        DecodeCase{"DigitsEndIt", "&#65x&#x41g", "AxAg"},
        DecodeCase{"ReplacementCharacter", "&#0;&#xD800;&#xDFFF;&#x110000;&#99999999999999999999;",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        DecodeCase{"HighestCodePoint", "&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        // 0x80-0x9F by the windows-1252 table where it has a character; the five it lacks stay.
        DecodeCase{"C1AsWindows1252", "&#x80;&#150;&#x9F;", "\xE2\x82\xAC\xE2\x80\x93\xC5\xB8"},
        DecodeCase{"C1Unmapped", "&#x81;&#x8D;&#x9D;", "\xC2\x81\xC2\x8D\xC2\x9D"},
        DecodeCase{"ControlsAndNoncharactersStay", "&#13;&#x7F;&#xFFFE;", "\r\x7F\xEF\xBF\xBE"},
        DecodeCase{"BytesOutsideReferencesKept", "a\xE9&amp;b", "a\xE9&b"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(MatchCharacterReference, TakesOnlyTheReference) {
  // The length counts the '&' and a closing ';' if there is one, but nothing after: 4 for "&amp"
  // here, and 6 for "&nvlt;" below, whose second ';' is left. A length of 0 means no reference.
  const CharacterReference legacy = MatchCharacterReference("&ampx");
  EXPECT_EQ(legacy.length, 4u);
  EXPECT_EQ(legacy.count, 1);
  EXPECT_EQ(legacy.codePoints[0], U'&');
  const CharacterReference pair = MatchCharacterReference("&nvlt;;");
  EXPECT_EQ(pair.length, 6u);
  EXPECT_EQ(pair.count, 2);
  EXPECT_EQ(pair.codePoints[0], U'<');
  EXPECT_EQ(pair.codePoints[1], U'\x20D2');
  EXPECT_EQ(MatchCharacterReference("&#x41;").length, 6u);
  EXPECT_EQ(MatchCharacterReference("&#").length, 0u);
  EXPECT_EQ(MatchCharacterReference("&").length, 0u);
}

TEST(AppendUtf8, EncodesEachLengthAtItsBounds) {
  std::string out;
  // The last code point of each UTF-8 length and the first of the next: one byte ends at 0x7F, two
  // at 0x7FF (DF BF), three at 0xFFFF and four at 0x10FFFF.
  for (char32_t c : {U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    AppendUtf8(out, c);
  }
  EXPECT_EQ(out,
            "\x7F"
            "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
}

}  // namespace
}  // namespace veltorin
