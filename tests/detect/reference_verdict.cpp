// The statistics of a page without the detector's shortcuts: no jumps over plain text in the scan,
// no bounds, no early exits, no readings or languages left unscored. It shares with the detector
// the steps before the statistics (the first look, the candidates) and after them (ICU's vote,
// the summary, the verdict), and the models' values.

#include "tests/detect/reference_verdict.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "detect/statistics.hpp"

namespace veltorin::detect::test {
namespace {

// Every unit of the page in order, then a separator: an ASCII letter, ' ' for anything else below
// 0x80 and for a tag (when markup is skipped) or an entity, 0x100 + byte for a high byte.
std::vector<std::uint32_t> UnitsOf(std::string_view bytes, bool skipMarkup) {
  std::vector<std::uint32_t> units;
  const size_t end = std::min(bytes.size(), kScanLimit);
  for (size_t i = 0; i < end; ++i) {
    const char c = bytes[i];
    const auto b = static_cast<unsigned char>(c);
    const char next = i + 1 < end ? bytes[i + 1] : '\0';
    if (skipMarkup && c == '<' && i + 1 < end &&
        (IsAsciiLetter(next) || next == '/' || next == '!' || next == '?')) {
      const size_t close = bytes.find('>', i + 1);
      i = close == std::string_view::npos ? end : close;
      units.push_back(' ');
    } else if (c == '&') {
      size_t j = i + 1;
      auto inEntity = [&](char e) {
        return IsAsciiLetter(e) || e == '#' || (e >= '0' && e <= '9');
      };
      while (j < end && j - i < 12 && inEntity(bytes[j])) ++j;
      if (j < end && bytes[j] == ';' && j > i + 1) i = j;
      units.push_back(' ');
    } else if (b >= 0x80) {
      units.push_back(0x100 + b);
    } else {
      units.push_back(IsAsciiLetter(c) ? b : ' ');
    }
  }
  units.push_back(' ');
  return units;
}

// The page's pairs as the statistics count them.
struct Pairs {
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> touchingHigh;  // by units
  size_t count = 0;                                                     // with repeats
  std::array<int, 27 * 27> ascii{};  // at 27 * AsciiIndex(a) + AsciiIndex(b)
};

// A pair touches a high byte that counts: one of the first kEnoughHighBytes, or of a value seen
// fewer than kFewTimes before. Other pairs of ASCII units count for the page's languages, up to
// kAsciiPairs. Repeated separators are one.
Pairs CountPairs(const std::vector<std::uint32_t>& units) {
  Pairs pairs;
  std::uint32_t previous = ' ';
  bool previousCounted = false;
  int high = 0;
  int asciiLeft = kAsciiPairs;
  std::array<int, 128> seen{};
  for (const std::uint32_t unit : units) {
    if (unit == ' ' && previous == ' ') continue;
    bool counted = false;
    if (unit >= 0x100) {
      counted = high < kEnoughHighBytes || seen[unit - 0x180] < kFewTimes;
      ++seen[unit - 0x180];
      ++high;
    }
    if (counted || previousCounted) {
      ++pairs.touchingHigh[{previous, unit}];
      ++pairs.count;
    } else if (unit < 0x100 && previous < 0x100 && asciiLeft > 0) {
      --asciiLeft;
      ++pairs.ascii[static_cast<size_t>(27 * AsciiIndex(previous) + AsciiIndex(unit))];
    }
    previous = unit;
    previousCounted = counted;
  }
  return pairs;
}

// Markup is skipped unless that leaves no pair.
Pairs ScanPlainly(std::string_view bytes) {
  Pairs pairs = CountPairs(UnitsOf(bytes, true));
  if (pairs.count == 0) pairs = CountPairs(UnitsOf(bytes, false));
  return pairs;
}

// Tables that read every high byte of the page alike are one reading, numbered in the order of
// their first tables.
std::vector<int> GroupTables(const CharsetCatalog& catalog, const Candidates& candidates) {
  const auto& charsets = catalog.Charsets();
  std::vector<int> groupOf(charsets.size(), -1);
  std::vector<size_t> first;
  auto alike = [&](size_t t, size_t u) {
    for (size_t i = 0; i < 128; ++i) {
      const bool present = (candidates.present[i / 64] >> (i % 64) & 1) != 0;
      if (present && charsets[t].codePoint[i] != charsets[u].codePoint[i]) return false;
    }
    return true;
  };
  for (size_t t = 0; t < charsets.size(); ++t) {
    if (!candidates.fits[t]) continue;
    size_t g = 0;
    while (g < first.size() && !alike(t, first[g])) ++g;
    if (g == first.size()) first.push_back(t);
    groupOf[t] = static_cast<int>(g);
  }
  return groupOf;
}

// One reading: its units, its languages, and its score, penalty taken, in each.
struct Reading {
  const std::array<std::uint32_t, 256>* units = nullptr;
  std::vector<int> spoken;
  double penalty = 0;
  std::vector<int> leaders;
  std::vector<double> score;  // by leader
};

double PenaltyOfPairs(const std::array<std::uint32_t, 256>& units, const Pairs& pairs) {
  std::uint64_t flips = 0, mixes = 0;
  for (const auto& [pair, count] : pairs.touchingHigh) {
    const std::uint32_t a = units[pair.first & 0xFF], b = units[pair.second & 0xFF];
    if ((a & kUnitLower) != 0 && (b & kUnitUpper) != 0) flips += static_cast<std::uint64_t>(count);
    const bool mix = ((a & kUnitLatin) != 0 && (b & kUnitNonLatin) != 0) ||
                     ((a & kUnitNonLatin) != 0 && (b & kUnitLatin) != 0);
    if (mix) mixes += static_cast<std::uint64_t>(count);
  }
  return kCaseFlipPenalty * static_cast<double>(flips) +
         kScriptMixPenalty * static_cast<double>(mixes);
}

// A language's sum of count times value over the rows of `counts`, in float, in order.
template <typename Counts, typename Value>
float FloatSum(const Counts& counts, Value value) {
  float sum = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] != 0) sum += static_cast<float>(counts[i]) * value(i);
  }
  return sum;
}

// Each language's log-probability of the page's ASCII pairs, in float, in order.
std::vector<float> PageLanguages(const Pairs& pairs) {
  std::array<std::uint16_t, 27> token{};  // by ASCII unit index
  for (size_t i = 0; i < 27; ++i)
    token[i] = TokenId(i == 0 ? U' ' : static_cast<char32_t>(U'a' + i - 1));
  std::vector<float> out;
  for (const LanguageModel& model : LanguageModels()) {
    out.push_back(FloatSum(pairs.ascii, [&](size_t i) {
      return static_cast<float>(model.LogNext(token[i / 27], token[i % 27]));
    }));
  }
  return out;
}

// The reading's languages: first the one its letters suit best (each high byte as often as it is
// the second unit of a pair), then the likeliest others by the page's ASCII pairs; the first of
// equals in each.
std::vector<int> Leaders(const Reading& reading, const Pairs& pairs,
                         const std::vector<float>& pageLanguage) {
  const std::span<const LanguageModel> models = LanguageModels();
  std::array<int, 128> occurrences{};
  for (const auto& [pair, count] : pairs.touchingHigh) {
    if (pair.second >= 0x100) occurrences[pair.second - 0x180] += count;
  }
  auto token = [&reading](size_t unit) {
    return static_cast<std::uint16_t>((*reading.units)[unit] >> kUnitTokenShift);
  };
  int first = -1;
  double firstScore = 0;
  for (const int m : reading.spoken) {
    const LanguageModel& model = models[static_cast<size_t>(m)];
    const float letters =
        FloatSum(occurrences, [&](size_t i) { return model.logUnigram[token(0x80 + i)]; });
    const double score = letters - reading.penalty;
    if (first < 0 || firstScore < score) first = m, firstScore = score;
  }
  std::vector<int> others;
  for (const int m : reading.spoken) {
    if (m != first) others.push_back(m);
  }
  std::stable_sort(others.begin(), others.end(), [&](int m, int n) {
    return pageLanguage[static_cast<size_t>(m)] > pageLanguage[static_cast<size_t>(n)];
  });
  std::vector<int> leaders = {first};
  for (size_t i = 0; i < others.size() && leaders.size() < kLeaders; ++i)
    leaders.push_back(others[i]);
  return leaders;
}

double ScoreIn(const Reading& reading, const LanguageModel& model, const Pairs& pairs) {
  const std::uint16_t space = TokenId(TokenFor(U' '));
  double sum = 0;
  for (const auto& [pair, count] : pairs.touchingHigh) {
    const std::uint32_t a = (*reading.units)[pair.first & 0xFF];
    const std::uint32_t b = (*reading.units)[pair.second & 0xFF];
    const auto ta = static_cast<std::uint16_t>(a >> kUnitTokenShift);
    const auto tb = static_cast<std::uint16_t>(b >> kUnitTokenShift);
    sum += count * WithSignAllowance(model.LogNext(ta, tb), ta, tb, SignsOf(a, b), space);
  }
  return sum - reading.penalty;
}

std::vector<Reading> ScoreEveryReading(const CharsetCatalog& catalog,
                                       const std::vector<int>& groupOf, const Pairs& pairs) {
  const PreparedCatalog& prepared = Prepared(catalog);
  const std::span<const LanguageModel> models = LanguageModels();
  const size_t words = (models.size() + 63) / 64;
  std::vector<Reading> readings;
  std::vector<std::vector<std::uint64_t>> languages;
  for (size_t t = 0; t < groupOf.size(); ++t) {
    if (groupOf[t] < 0) continue;
    const auto g = static_cast<size_t>(groupOf[t]);
    if (g == readings.size()) {
      readings.emplace_back().units = &prepared.tables[t].units;
      languages.emplace_back(words, 0);
    }
    for (size_t w = 0; w < words; ++w) languages[g][w] |= prepared.tables[t].languages[w];
  }
  const std::vector<float> pageLanguage = PageLanguages(pairs);
  for (size_t g = 0; g < readings.size(); ++g) {
    Reading& reading = readings[g];
    LanguagesIn(languages[g].data(), words, models.size(), reading.spoken);
    reading.penalty = PenaltyOfPairs(*reading.units, pairs);
    reading.leaders = Leaders(reading, pairs, pageLanguage);
    for (const int m : reading.leaders)
      reading.score.push_back(ScoreIn(reading, models[static_cast<size_t>(m)], pairs));
  }
  return readings;
}

// The best score of a reading's first `languages` languages, and where it is among them (the
// first of equals).
double BestOf(const Reading& reading, size_t languages, size_t* leader = nullptr) {
  double best = -1e300;
  for (size_t i = 0; i < std::min(languages, reading.score.size()); ++i) {
    if (reading.score[i] <= best) continue;
    best = reading.score[i];
    if (leader != nullptr) *leader = i;
  }
  return best;
}

Statistics ReferenceStatistics(std::string_view bytes, const CharsetCatalog& catalog,
                               const Candidates& candidates) {
  const Pairs pairs = ScanPlainly(bytes);
  const std::vector<int> groupOf = GroupTables(catalog, candidates);
  const std::vector<Reading> readings = ScoreEveryReading(catalog, groupOf, pairs);
  if (readings.empty()) {
    Statistics none;
    none.pairs = pairs.count;
    return none;
  }
  const int declared =
      candidates.declared >= 0 ? groupOf[static_cast<size_t>(candidates.declared)] : -1;
  if (declared >= 0) {
    TextEvidence evidence;
    for (const auto& [pair, count] : pairs.touchingHigh)
      evidence.Add(*readings[static_cast<size_t>(declared)].units, pair.first, pair.second, count);
    const bool text = !PlainlyNotText(evidence, pairs.count);
    const double declaredScore = BestOf(readings[static_cast<size_t>(declared)], kLeaders);
    bool overruled = false;
    for (size_t g = 0; g < readings.size() && !text; ++g) {
      if (static_cast<int>(g) != declared &&
          Overrules(BestOf(readings[g], kLeaders), declaredScore, pairs.count))
        overruled = true;
    }
    if (!overruled) {
      Statistics stood;
      stood.labelStands = true;
      stood.pairs = pairs.count;
      return stood;
    }
  }
  // Each reading in its first two languages, and in all of them when near the best one's; with
  // how well the page's words suit each of those languages.
  std::vector<double> score(readings.size());
  std::vector<LanguageScores> scored(readings.size());
  const std::vector<float> pageLanguage = PageLanguages(pairs);
  for (size_t g = 0; g < readings.size(); ++g) score[g] = BestOf(readings[g], 2);
  const double best = *std::max_element(score.begin(), score.end());
  for (size_t g = 0; g < readings.size(); ++g) {
    const bool near = static_cast<int>(g) == declared || score[g] >= best - kCloseNats;
    if (near) score[g] = BestOf(readings[g], kLeaders);
    for (size_t i = 0; i < std::min(readings[g].leaders.size(), near ? kLeaders : 2); ++i) {
      scored[g].score[i] = readings[g].score[i];
      scored[g].fit[i] = pageLanguage[static_cast<size_t>(readings[g].leaders[i])];
    }
  }
  const WordsVote words = declared < 0 ? AddWordsVote(scored, score) : WordsVote{};
  const int icuTable = declared < 0 ? AddIcuVote(bytes, catalog, candidates, groupOf, score) : -1;
  return Summarize(catalog, groupOf, score, icuTable, pairs.count, words);
}

}  // namespace

CharsetVerdict ReferenceVerdict(std::string_view bytes, std::string_view fileName,
                                const CharsetCatalog& catalog) {
  return DetectWith(bytes, fileName, catalog, ReferenceStatistics);
}

}  // namespace veltorin::detect::test
