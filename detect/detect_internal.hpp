#pragma once

// The detector's steps and data: for detect/ itself, its tests and the benchmark programs. The
// batch command and the window use charset_detect.hpp only.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detect/charset_detect.hpp"
#include "detect/tuning.hpp"

namespace veltorin::detect {

// --- Labels ---

// The label a page gives itself (not yet mapped to a table), of those engine/page_label.hpp reads
// by `fileName`'s extension (a file of a kind it does not know, .txt aside, is read as an HTML
// page): for .php and .asp files the charset that the code puts into its Content-Type header in
// the first 64 KiB (which beats the others), then the XML declaration or @charset at the start,
// then the meta the prescan reads in the first 1024 bytes, as it means it (UTF-16 as utf-8,
// x-user-defined as windows-1252). Only labels the table knows count; an ASP code page is given
// by its name. Empty when none.
struct DeclaredLabel {
  std::string label;
  // Where there is no label: the first meta that gives one after the prescan's bytes, in the
  // first 64 KiB (behind a long comment or script), which browsers honour when their parser
  // meets it. Empty when none.
  std::string late;
};
[[nodiscard]] DeclaredLabel FindDeclaredLabel(std::string_view bytes, std::string_view fileName);

// The code point of an HTML 4 entity name ("eacute" -> 0xE9), or 0.
char32_t EntityCodePoint(std::string_view name);

// A letter or a combining mark.
bool IsLetter(char32_t codePoint);

// The unit a letter model counts: a letter lower-cased, one space for any run of ASCII non-letters
// and white space, any other character itself.
char32_t TokenFor(char32_t codePoint);

// A small number for each token any model knows (1 to TokenCount()); 0 for a token no model has
// seen.
std::uint16_t TokenId(char32_t token);
size_t TokenCount();

// A model's values by its local numbers (see LanguageModel), looked up by token.
struct ByToken {
  const float* values = nullptr;
  const std::uint8_t* local = nullptr;

  [[nodiscard]] float operator[](std::uint16_t token) const { return values[local[token]]; }
};

// A letter above ASCII (a token), and its share of a language's letters above ASCII, by count.
struct LetterShare {
  char32_t letter;
  std::uint16_t token;  // TokenId(letter)
  double share;
};

// Letter and letter-pair statistics of one language's text, indexed by TokenId: constant data
// that tools/gen_detect_models.py computes from the counts of the language's translations.
struct LanguageModel {
  std::string_view code;
  // log P(b | a) at width * local[a] + local[b]: log(count(a, b) + weight * P(b)) - logContext[a]
  // for the pairs seen, the back-off logBackoff[b] - logContext[a] for the others. A language
  // has a few dozen tokens of its own, and the tokens it never saw read alike, sharing one
  // number; so the square is smaller than a hash table of the pairs, and needs no probing.
  const std::uint8_t* local = nullptr;  // by token
  size_t width = 0;
  const float* next = nullptr;
  // log P(token), and the two halves of the smoothed log P(b | a) for a pair never seen.
  ByToken logUnigram;
  ByToken logBackoff;  // log(weight * P(b))
  ByToken logContext;  // log(count(a) + weight)
  // The letters above ASCII, for deciding which tables can write the language.
  std::span<const LetterShare> nonAsciiLetters;

  // log P(b | a), smoothed towards P(b).
  [[nodiscard]] double LogNext(std::uint16_t a, std::uint16_t b) const {
    return next[width * local[a] + local[b]];
  }
};

// The compiled-in models.
std::span<const LanguageModel> LanguageModels();

// The models whose bits are set in `bits` (bit m % 64 of word m / 64), in order, or every one of
// the `models` when none is: the languages a table or a group of tables writes.
inline void LanguagesIn(const std::uint64_t* bits, size_t words, size_t models,
                        std::vector<int>& out) {
  out.clear();
  for (size_t w = 0; w < words; ++w) {
    for (std::uint64_t left = bits[w]; left != 0; left &= left - 1)
      out.push_back(static_cast<int>(64 * w) + std::countr_zero(left));
  }
  if (out.empty()) {
    for (size_t m = 0; m < models; ++m) out.push_back(static_cast<int>(m));
  }
}

// A pair's log-probability `value` in a language, as a verdict counts the pair of tokens a and b
// (`symbol`: 1 for a common sign at a, 2 at b). A common sign standing apart (after a space or a
// digit, before one) costs at most kSymbolLog; inside a word it is scored like any other
// character. It raises a value alike in every language, so a bound over languages may take it.
inline double WithSignAllowance(double value, std::uint16_t a, std::uint16_t b, std::uint8_t symbol,
                                std::uint16_t space) {
  if (symbol == 3) return std::max(value, kSymbolLog);
  if (symbol == 2 && a == space) return std::max(value, kSymbolLog);
  if (symbol == 1 && b == space) return std::max(value, 0.0);
  return value;
}

// How one table reads one unit: the model's token, and what the case and script checks need.
struct Reading {
  std::uint16_t token = 0;
  bool upper = false;
  bool lower = false;
  bool latin = false;     // an ASCII letter
  bool nonLatin = false;  // a letter of another script
  bool symbol = false;  // a sign common in any text (©, °, ±, –, €), seldom in translations
  // A sign that no text has beside a letter: box drawing, math, a spacing accent, ¤.
  bool odd = false;
  bool mark = false;    // a combining mark
  bool raised = false;  // a superscript digit, which follows a letter (m²) but never precedes one
};

// The reading of one code point (0: a byte whose text is not one character).
Reading ReadCodePoint(char32_t codePoint);

// A Reading packed in one word: the token above kUnitTokenShift, flags below.
enum UnitFlag : std::uint32_t {
  kUnitLower = 1,
  kUnitUpper = 2,
  kUnitLatin = 4,
  kUnitNonLatin = 8,
  kUnitSymbol = 16,
  kUnitOdd = 32,
  kUnitMark = 64,
  kUnitRaised = 128,
};
constexpr unsigned kUnitTokenShift = 8;
std::uint32_t PackReading(const Reading& reading);

// The common signs of a pair of packed units, as WithSignAllowance takes them.
inline std::uint8_t SignsOf(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint8_t>(((a & kUnitSymbol) != 0 ? 1 : 0) |
                                   ((b & kUnitSymbol) != 0 ? 2 : 0));
}

// A reading's penalty counts for a pair of units, by the case and script flags of each (a << 4 |
// b): a lower-case letter before a capital one in the low half, a letter of another script beside
// an ASCII one in the high half.
inline constexpr std::uint32_t kPenaltyFlags = kUnitLower | kUnitUpper | kUnitLatin | kUnitNonLatin;
static_assert(kPenaltyFlags < 16);
inline constexpr std::array<std::uint64_t, 256> kPairPenalty = [] {
  std::array<std::uint64_t, 256> out{};
  for (std::uint32_t a = 0; a < 16; ++a) {
    for (std::uint32_t b = 0; b < 16; ++b) {
      const bool caseFlip = (a & kUnitLower) != 0 && (b & kUnitUpper) != 0;
      const bool scriptMix = ((a & kUnitLatin) != 0 && (b & kUnitNonLatin) != 0) ||
                             ((a & kUnitNonLatin) != 0 && (b & kUnitLatin) != 0);
      out[a << 4 | b] = (caseFlip ? 1u : 0u) | (scriptMix ? std::uint64_t{1} << 32 : 0u);
    }
  }
  return out;
}();

// The penalty counts of the pair of units a, b as a table reads them (`units`, packed).
inline std::uint64_t PairPenalty(const std::array<std::uint32_t, 256>& units, std::uint32_t a,
                                 std::uint32_t b) {
  return kPairPenalty[(units[a & 0xFF] & kPenaltyFlags) << 4 | (units[b & 0xFF] & kPenaltyFlags)];
}

// What tells a reading of a page plainly not text, whatever its language, counted over the pairs
// of units that touch a high byte (with repeats).
struct TextEvidence {
  // Pairs that no text has: a lower-case letter before a capital, a letter of another script
  // beside a Latin one, an odd sign beside a letter, a combining mark after anything but a
  // letter or a mark, a raised digit before a letter.
  size_t notText = 0;
  // Two Latin letters above ASCII in a row: a few in Finnish or Vietnamese, nearly every pair in
  // Greek, Hebrew or Cyrillic text read by a Latin table.
  size_t accented = 0;
  // The letters above ASCII that have a case (each as often as it ends a pair), and the capitals
  // among them: most, where a table reads another's small letters as capitals (KOI8-R, CP1251).
  size_t cased = 0;
  size_t capitals = 0;

  void Add(const std::array<std::uint32_t, 256>& units, std::uint32_t a, std::uint32_t b,
           int count) {
    constexpr std::uint32_t kLetter = kUnitLower | kUnitUpper | kUnitLatin | kUnitNonLatin;
    const std::uint32_t ua = units[a & 0xFF], ub = units[b & 0xFF];
    constexpr std::uint32_t kCased = kUnitLower | kUnitUpper;
    auto accentedLatin = [](std::uint32_t unit, std::uint32_t flags) {
      return unit >= 0x100 && (flags & kCased) != 0 && (flags & kUnitNonLatin) == 0;
    };
    const bool latinA = accentedLatin(a, ua), latinB = accentedLatin(b, ub);
    const bool odd = kPairPenalty[(ua & kPenaltyFlags) << 4 | (ub & kPenaltyFlags)] != 0 ||
                     ((ua & kUnitOdd) != 0 && (ub & kLetter) != 0) ||
                     ((ua & kLetter) != 0 && (ub & kUnitOdd) != 0) ||
                     ((ub & kUnitMark) != 0 && (ua & (kLetter | kUnitMark)) == 0) ||
                     ((ua & kUnitRaised) != 0 && (ub & kLetter) != 0) ||
                     (latinA && (ub & kUnitNonLatin) != 0) || (latinB && (ua & kUnitNonLatin) != 0);
    const auto times = static_cast<size_t>(count);
    notText += odd ? times : 0;
    accented += latinA && latinB ? times : 0;
    if (b >= 0x100) {
      cased += (ub & kCased) != 0 ? times : 0;
      capitals += (ub & kUnitUpper) != 0 ? times : 0;
    }
  }
};

// A reading is plainly not text when at least kNotTextPairs of its pairs are pairs that no text
// has, and one in kNotTextShare or most of its letters capitals; or when most of its pairs are two
// accented Latin letters. `pairs`: the pairs that touch a high byte. Only such a reading of a page
// lets statistics overrule the page's label: a reading that is text stands whatever the letter
// models make of its language.
inline bool PlainlyNotText(const TextEvidence& evidence, size_t pairs) {
  const bool shared =
      evidence.notText * kNotTextShare >= pairs || evidence.capitals * 2 > evidence.cased;
  return (evidence.notText >= kNotTextPairs && shared) ||
         (evidence.accented >= kNotTextPairs && evidence.accented * 2 >= pairs);
}

// A reading's penalty, in nats, from the sum of its pairs' penalty counts.
inline double PenaltyOf(std::uint64_t tally) {
  return kCaseFlipPenalty * static_cast<double>(tally & 0xFFFFFFFFu) +
         kScriptMixPenalty * static_cast<double>(tally >> 32);
}

// The bounds' cells count nats in quarters.
inline constexpr double kBoundScale = 4.0;

// A table's bounds: for each pair of its units, the best value the pair has in any language the
// table writes (every language if none), in 1 / kBoundScale nats rounded up: at Cell(a, b) of
// `whole`. Summed over a page's pairs, they bound the reading's score in each of those languages.
struct TableBounds {
  std::array<std::uint8_t, 256> classOf{};
  size_t width = 0;
  std::vector<std::int8_t> whole;
  // A table writing more than a few languages also has them for each part of its languages
  // (`partLanguages`, a few each, together all of them), as `whole` has its cells but every
  // part's cell of a pair side by side, part k of the cell at Cell(a, b) at
  // partLanguages.size() * Cell(a, b) + k (a pair's parts are summed together): over twenty
  // languages a pair takes its best one, so a reading of random letters can stay above the whole
  // bound and be below every part's.
  std::vector<std::vector<int>> partLanguages;
  std::vector<std::int8_t> parts;

  // Where the pair of units a, b is in a square: width * classOf[a & 0xFF] + classOf[b & 0xFF].
  [[nodiscard]] size_t Cell(std::uint32_t a, std::uint32_t b) const {
    return width * classOf[a & 0xFF] + classOf[b & 0xFF];
  }
};

// What a verdict needs of one table, ready for lookups.
struct PreparedTable {
  // Every unit of a page as this table reads it, packed, by unit & 0xFF: an ASCII unit (a letter
  // or ' ') below 0x80, a high byte (0x100 + byte) at the byte.
  std::array<std::uint32_t, 256> units{};
  std::uint64_t has[2] = {0, 0};  // bit i % 64 of has[i / 64]: the table has byte 0x80 + i
  bool iso = false;               // an ISO-8859 table, with nothing at 0x80-0x9F
  int preference = 0;             // lower for a table to prefer among those reading a page alike
  std::vector<std::uint64_t> languages;  // bit m % 64 of word m / 64: the table writes model m

  // Made the first time a verdict wants them (any thread): they take most of the time a catalog
  // takes to prepare, which a run would otherwise wait for before its first file, and a run
  // seldom needs every table's. A verdict that finds them being made by another makes a table's
  // that nobody has begun meanwhile.
  [[nodiscard]] const TableBounds& Bounds() const;
  struct LazyBounds;
  std::shared_ptr<LazyBounds> lazyBounds;
};

struct PreparedCatalog {
  std::vector<PreparedTable> tables;  // by index into Charsets()
  // The high bytes two tables read as different characters, at tables.size() * t + u: bit i % 64
  // of word i / 64 for byte 0x80 + i.
  std::vector<std::array<std::uint64_t, 2>> differ;
};

const PreparedCatalog& Prepared(const CharsetCatalog& catalog);

}  // namespace veltorin::detect
