#pragma once

// A verdict's steps, in the order DetectCharset takes them:
//   first look  (first_look.cpp)  not 8-bit text, ASCII, UTF-8, mixed: the bytes alone tell
//   candidates  (decide.cpp)      the tables that can have written the bytes, and the label's
//   scan        (scan.cpp)        the page's pairs of units that touch a high byte, its ASCII pairs
//   score       (score.cpp)       the readings: tables reading the page alike, each with its
//                                 penalty, its likeliest languages and its score in them
//   prune       (prune.cpp)       the tables' bounds, which leave out readings that cannot matter
//   decide      (decide.cpp)      the label checked, the readings scored, ICU's vote, the verdict
// For detect/ and its tests.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "detect/charset_detect.hpp"
#include "detect/detect_internal.hpp"

namespace veltorin::detect {

// --- First look ---

// The first byte from `from` on that is 0x80 or above (or the end), 16 bytes at a time where the
// processor has SSE2, else eight.
inline size_t NextHighByte(std::string_view s, size_t from) {
#if defined(__SSE2__)
  while (from + 16 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + from));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (high != 0) return from + static_cast<size_t>(std::countr_zero(high));
    from += 16;
  }
#endif
  while (from + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + from, 8);
    const std::uint64_t high = word & 0x8080808080808080ULL;
    if (high != 0) {
      if constexpr (std::endian::native == std::endian::little)
        return from + static_cast<size_t>(std::countr_zero(high) / 8);
      break;
    }
    from += 8;
  }
  while (from < s.size() && static_cast<unsigned char>(s[from]) < 0x80) ++from;
  return from;
}

// What the first pass over a file learns: which high bytes occur, how many could be part of UTF-8
// characters, and the bytes that no 8-bit text holds.
struct ByteCensus {
  std::uint64_t present[2] = {0, 0};  // bit b % 64 of present[b / 64] for byte 0x80 + b
  // A UTF-8 character starts with a lead byte (0xC2-0xF4) and a trail byte (0x80-0xBF): the places
  // where one is right before the other.
  size_t starts = 0;
  std::array<size_t, 4> nuls{};  // NUL bytes by their position modulo 4
  size_t control = 0;            // bytes below 0x20 other than NUL, white space and ESC
};

ByteCensus TakeCensus(std::string_view bytes);

CharsetVerdict MakeVerdict(std::string charset, CharsetVerdict::How how, int confidence,
                           std::string bestGuess);

// The verdict the bytes give alone: not 8-bit text (binary, UTF-16, UTF-32), ASCII, UTF-8 or
// mixed. None for 8-bit text, which a table has to read.
std::optional<CharsetVerdict> VerdictOfBytes(std::string_view bytes, const ByteCensus& census);

// --- Candidates ---

// The tables that can have written a page of 8-bit text, and the one its label names.
struct Candidates {
  const std::uint64_t* present = nullptr;  // the census's
  size_t presentCount = 0;                 // different high bytes
  // By table: it has every high byte of the page (an ISO-8859 table none in 0x80-0x9F).
  std::vector<char> fits;
  std::string declaredName;  // the table the label names, or empty
  bool late = false;         // the label is a meta after the prescan's bytes
  int declared = -1;         // its index when it fits
};

Candidates FindCandidates(std::string_view bytes, std::string_view fileName,
                          const CharsetCatalog& catalog, const ByteCensus& census);

// --- Scan ---

// Counts by index that know which are not zero, so that a sum over them skips the rest in order.
template <size_t N>
struct SparseCounts {
  std::array<int, N> count{};
  std::array<std::uint64_t, (N + 63) / 64> seen{};

  void Add(size_t i, int times) {
    count[i] += times;
    seen[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  void Clear() {
    count.fill(0);
    seen.fill(0);
  }
  // f(i, count[i]) for each count not zero, by index.
  template <typename F>
  void ForEach(F f) const {
    for (size_t w = 0; w < seen.size(); ++w) {
      for (std::uint64_t bits = seen[w]; bits != 0; bits &= bits - 1) {
        const size_t i = 64 * w + static_cast<size_t>(std::countr_zero(bits));
        if (count[i] != 0) f(i, count[i]);
      }
    }
  }
};

// A pair of neighbouring units: an ASCII letter, a separator ' ' (markup and entities count as
// one), or 0x100 + a high byte.
struct UnitPair {
  std::uint32_t a, b;
  int count;
};

constexpr bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The ASCII unit index of a unit below 0x100: 0 a separator, 1-26 a letter.
constexpr int AsciiIndex(std::uint32_t unit) {
  return unit == ' ' ? 0 : static_cast<int>((unit | 0x20) - 'a' + 1);
}

// What the scan finds in a page.
struct PageScan {
  // The pairs that touch a high byte (see ScanPage), each once, by units (GatherPairs).
  std::vector<UnitPair> pairs;
  size_t pairCount = 0;  // the same with repeats
  // The pairs of ASCII units, at 27 * AsciiIndex(a) + AsciiIndex(b), when counted.
  SparseCounts<27 * 27> ascii;
  bool asciiCounted = false;
  bool skipMarkup = true;  // off when the page has no pair outside markup
  // The same pairs as found, one key (a << 16) | b each time; by key once gathered.
  std::vector<std::uint32_t> keys;
  std::vector<std::uint32_t> sortBuffer;
};

// Scans a page for the pairs of units that touch a high byte (the first kEnoughHighBytes high
// bytes, then those of a value seen fewer than kFewTimes), and when `withAscii` for up to
// kAsciiPairs pairs of ASCII units besides. Markup is skipped, unless that leaves no pair.
// `highValues`: how many different high bytes the page has. Leaves the pairs as keys.
void ScanPage(std::string_view bytes, size_t highValues, bool withAscii, PageScan& scan);
// The scan's keys as pairs, each once with its count: what most of a verdict goes through, where
// a label whose reading is text needs only the keys.
void GatherPairs(PageScan& scan);
// Counts the ASCII pairs of a page scanned without them.
void ScanAsciiPairs(std::string_view bytes, size_t highValues, PageScan& scan);

// --- Score ---

// One reading of the page: its penalties, and the languages to score it in, the one its letters
// suit best first, then the likeliest by the page's ASCII words.
struct ScoredReading {
  double penalty = 0;
  std::array<int, kLeaders> leaders{};
  size_t leaderCount = 0;
  const std::array<std::uint32_t, 256>* units = nullptr;  // its table's packed readings
  bool read = false;                                      // penalty known
  bool firstRanked = false;                               // first leader known
  bool ranked = false;                                    // leaders known
};

// The readings of a page by the tables that fit it: tables reading every byte of the page alike
// are one reading, with the languages of all of them. A reading's penalty, languages and scores
// are worked out when first wanted. One object serves a thread's verdicts one after the other, so
// that its buffers are kept.
class PageReadings {
 public:
  // Starts on a page: its bytes, the candidates and the scan must outlive the verdict.
  void Start(std::string_view bytes, const CharsetCatalog& catalog, const Candidates& candidates,
             PageScan& scan);

  [[nodiscard]] size_t size() const { return readings_.size(); }
  // By table: its reading, or -1 for a table that does not fit.
  [[nodiscard]] const std::vector<int>& GroupOf() const { return groupOf_; }
  // A reading's first table, whose units it reads the page's pairs with.
  [[nodiscard]] size_t FirstTable(size_t g) const { return static_cast<size_t>(firstTable_[g]); }
  [[nodiscard]] const CharsetCatalog& Catalog() const { return *catalog_; }
  [[nodiscard]] const std::vector<UnitPair>& Pairs() const { return scan_->pairs; }
  [[nodiscard]] size_t LeaderCount(size_t g) const { return readings_[g].leaderCount; }

  // A reading's penalties, from the sum of its pairs' penalty counts (PairPenalty).
  void KnowPenalty(size_t g, std::uint64_t tally);
  // Its first language, the one its letters suit best ...
  void RankFirst(size_t g);
  // ... and the others of its kLeaders languages, by the page's ASCII words.
  void Rank(size_t g);
  // The reading's best score, less its penalty, in its languages `from` to `to` (of those ranked);
  // -1e300 when it has none there. `each`: where not null, the score in each of those languages,
  // at its place among them.
  [[nodiscard]] double Score(size_t g, size_t from, size_t to, double* each = nullptr) const;
  // Whether the reading, in any of its languages, scores `threshold` or more.
  [[nodiscard]] bool Reaches(size_t g, double threshold) const;
  // How well the page's ASCII words suit one of the reading's ranked languages (by its place
  // among them): their pairs' log-probability in it; -1e300 when the words were not counted.
  [[nodiscard]] double WordsFit(size_t g, size_t leader) const;

 private:
  void Read(size_t g);
  const std::vector<int>& Spoken(size_t g);

  std::string_view bytes_;
  const CharsetCatalog* catalog_ = nullptr;
  const Candidates* candidates_ = nullptr;
  PageScan* scan_ = nullptr;
  std::vector<int> groupOf_;
  std::vector<int> firstTable_;
  std::vector<std::uint64_t> languageBits_;  // each reading's languages, a bit a model
  std::vector<ScoredReading> readings_;
  SparseCounts<128> occurrences_;  // each high byte as often as it is the second unit of a pair
  bool pageLanguageKnown_ = false;
  std::vector<float> pageLanguage_;  // by language: the page's ASCII pairs' log-probability
  std::vector<float> letterScore_;
  std::vector<int> spoken_;
  std::uint16_t space_ = 0;
};

// --- Prune ---

// Whether no table of reading `g` can bring it to `bar` in any language: each table's bounds,
// less the reading's penalties, summed pair by pair, fall below it (no cell is above 0, so a
// partial sum bounds the whole). A table's bound bounds each of its languages; so does one whose
// every part of its languages is below by its part's bound (`withParts`: looked at when the
// whole bound is not). The penalties are counted in the same passes and kept when one reaches.
bool BoundBelow(PageReadings& readings, size_t g, double bar, bool withParts);

// The readings by their tables' best bounds, unpenalised, the likeliest first (equals in order).
void ByLikelihood(const PageReadings& readings, std::vector<size_t>& order);

// --- Decide ---

// What the page's ASCII words, counted in full, make of the close readings: the one that leads
// with them (-1 where there was no vote), and how much worse than its language the words suit
// the best suited language of any other of them (nats).
struct WordsVote {
  int best = -1;
  double apart = 0;
};

// What the readings' scores come to.
struct Statistics {
  int best = -1;              // table index
  double lead = 0;            // nats over the best table that reads the page differently
  bool alone = false;         // no table reads it differently
  bool labelStands = false;   // no reading scores far enough above the declared table's
  WordsVote words;            // by reading (not table)
  bool wordsLead = false;     // the best table is in the words' reading, not the letters'
  size_t pairs = 0;           // pairs of units that touch a high byte, with repeats
  std::vector<double> score;  // by table index, for tables that fit
  std::vector<int> group;     // tables reading the page alike share a group
};

// How far a reading must score above the declared table's to overrule a label, on a page with
// `pairs` pairs of units that touch a high byte.
inline double OverruleMargin(size_t pairs) {
  return std::max(kOverruleNats, kOverrulePerPair * static_cast<double>(pairs));
}

// Whether a reading scoring `score` overrules a label whose table's reading scores `declared`.
inline bool Overrules(double score, double declared, size_t pairs) {
  return score - declared >= OverruleMargin(pairs);
}

// The statistics of a page of 8-bit text: its readings scored, the declared one checked first.
Statistics RunStatistics(std::string_view bytes, const CharsetCatalog& catalog,
                         const Candidates& candidates);

// A reading's scores in the languages it was scored in (-1e300 for one not scored), each with how
// well the page's ASCII words suit that language (as WordsFit gives it).
struct LanguageScores {
  std::array<double, kLeaders> score;
  std::array<double, kLeaders> fit;

  LanguageScores() {
    score.fill(-1e300);
    fit.fill(-1e300);
  }
};

// Where the best of the readings' scores (`score`, by reading; -1e300 for one left out) leads by
// less than kCloseNats, each reading within kCloseNats of it takes the best of its languages'
// scores (`scored`, by reading), each fallen back by as much as the page's ASCII words suit that
// language worse than they suit the best suited one of those readings, up to kWordsWeight. Returns
// what those readings come to with the words counted in full, without that limit.
WordsVote AddWordsVote(const std::vector<LanguageScores>& scored, std::vector<double>& score);

// ICU's detector's first choice among the tables that fit, with its confidence; -1 for none.
std::pair<int, int> IcuChoice(std::string_view bytes, const CharsetCatalog& catalog,
                              const std::vector<char>& fits);

// ICU's vote where the best readings' scores (`score`, by reading) are close: its first choice
// among the tables that fit gains kIcuWeight at full confidence. The table it chose, or -1.
int AddIcuVote(std::string_view bytes, const CharsetCatalog& catalog, const Candidates& candidates,
               const std::vector<int>& groupOf, std::vector<double>& score);

// What the readings' scores come to (`groupOf`: each table's reading; `score`: each reading's,
// -1e300 for one left out): the best table is in the best reading, ICU's choice there, else the
// preferred one. `words`: what AddWordsVote returned; the words' reading is the best one where
// they are in a language no other close reading is read in (kWordsSureNats) and it scores at most
// kWordsWeight below the best.
Statistics Summarize(const CharsetCatalog& catalog, const std::vector<int>& groupOf,
                     const std::vector<double>& score, int icuTable, size_t pairs,
                     WordsVote words = {});

// The verdict that the statistics give.
CharsetVerdict Decide(const Statistics& stats, const Candidates& candidates,
                      const CharsetCatalog& catalog);

// DetectCharset's steps with `statistics` for RunStatistics (the tests' reference has its own).
using StatisticsStep = Statistics (*)(std::string_view bytes, const CharsetCatalog& catalog,
                                      const Candidates& candidates);
CharsetVerdict DetectWith(std::string_view bytes, std::string_view fileName,
                          const CharsetCatalog& catalog, StatisticsStep statistics);

}  // namespace veltorin::detect
