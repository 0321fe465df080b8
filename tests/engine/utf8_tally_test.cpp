// What a text is for UTF-8 output, told block by block: the same for every way of cutting it
// into blocks, and never EightBit where an exact count says otherwise.

#include "engine/utf8_tally.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace veltorin {
namespace {

Utf8Kind KindIn(const std::string& text, std::size_t block, bool exact) {
  Utf8Tally tally(exact);
  for (std::size_t at = 0; at < text.size(); at += block) {
    const std::string part = text.substr(at, block);
    tally.Feed(reinterpret_cast<const unsigned char*>(part.data()), part.size());
  }
  return tally.Kind();
}

struct KindCase {
  const char* name;
  std::string text;
  Utf8Kind kind;
};

void PrintTo(const KindCase& c, std::ostream* out) {
  *out << c.name;
}

class Utf8KindTest : public testing::TestWithParam<KindCase> {};

TEST_P(Utf8KindTest, IsTheSameInBlocksOfEverySize) {
  const KindCase& c = GetParam();
  for (std::size_t block :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{17}, std::size_t{4096}}) {
    SCOPED_TRACE(block);
    Utf8Kind kind = KindIn(c.text, block, false);
    if (kind == Utf8Kind::NotSure) kind = KindIn(c.text, block, true);
    EXPECT_EQ(kind, c.kind);
  }
}

const std::string kUtf8Line =
    "na\xC3\xAFve caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D \xF0\x9F\x98\x80 ";
const std::string kCp1252Line = "na\xEFve caf\xE9 \x93quoted\x94 ";

INSTANTIATE_TEST_SUITE_P(
    Kinds, Utf8KindTest,
    testing::Values(
        KindCase{"ascii", "plain <p>text</p>", Utf8Kind::Ascii},
        KindCase{"utf8", kUtf8Line + kUtf8Line, Utf8Kind::Utf8},
        KindCase{"utf8_with_bom", "\xEF\xBB\xBF" + kUtf8Line, Utf8Kind::Utf8},
        // A page cut inside its last character is still UTF-8.
        KindCase{"utf8_cut_at_the_end", kUtf8Line + "\xE2\x80", Utf8Kind::Utf8},
        KindCase{"cp1252", kCp1252Line + kCp1252Line, Utf8Kind::EightBit},
        // A CP1252 page that spells a UTF-8 pair by chance ("Ã©") is not mixed.
        KindCase{"cp1252_with_a_chance_pair", kCp1252Line + "\xC3\xA9" + kCp1252Line,
                 Utf8Kind::EightBit},
        KindCase{"utf8_with_one_stray_byte", kUtf8Line + "\xE9" + kUtf8Line, Utf8Kind::Mixed},
        KindCase{"stray_byte_first", "\x93" + kUtf8Line + kUtf8Line, Utf8Kind::Mixed},
        // As many characters as stray bytes is still mixed; one stray byte more is not.
        KindCase{"even", "\xC3\xA9\xE9 \xC3\xA9\xE9 ", Utf8Kind::Mixed},
        KindCase{"one_stray_more", "\xC3\xA9\xE9 \xC3\xA9\xE9\xE9 ", Utf8Kind::EightBit},
        // Overlong forms and surrogates are not characters.
        KindCase{"overlong_and_surrogate", "\xC0\xAF \xED\xA0\x80", Utf8Kind::EightBit}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// The bounds never call a text EightBit that an exact count would call Mixed, UTF-8 or ASCII.
TEST(Utf8TallyBounds, NeverSayEightBitWhereTheCountSaysOtherwise) {
  std::mt19937 random(31122026);
  const std::string pieces[] = {kUtf8Line,      kCp1252Line, "\xC3\xA9", "\xE9",
                                "\xE2\x82\xAC", "\x80\x80",  "plain ",   "\xF0\x9F"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int parts = 1 + static_cast<int>(random() % 12);
    for (int k = 0; k < parts; ++k) text += pieces[random() % std::size(pieces)];
    const std::size_t block = 1 + random() % 40;
    const Utf8Kind bounded = KindIn(text, block, false);
    const Utf8Kind exact = KindIn(text, text.size() + 1, true);
    if (bounded != Utf8Kind::NotSure) {
      EXPECT_EQ(bounded, exact) << testing::PrintToString(text) << " in blocks of " << block;
    } else {
      EXPECT_TRUE(exact == Utf8Kind::Mixed || exact == Utf8Kind::EightBit);
    }
  }
}

}  // namespace
}  // namespace veltorin
