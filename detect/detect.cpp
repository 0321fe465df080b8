// The verdict: ASCII and UTF-8, then the page's label, then letter statistics.

#include <unicode/uchar.h>
#include <unicode/ucsdet.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "detect/charset_detect.hpp"
#include "detect/detect_internal.hpp"

namespace veltorin::detect {
namespace {

// Statistics look at this much of a file.
constexpr size_t kScanLimit = 256 * 1024;
// ... and after this many high bytes, count only byte values seen fewer than kFewTimes.
constexpr int kEnoughHighBytes = 512;
constexpr int kFewTimes = 8;
// ICU's detector is asked only when the letter statistics lead by less than this many nats.
constexpr double kAskIcuBelow = 8.0;
// Readings within this many nats of the best are scored in their next languages too, up to
// kLeaders languages in all.
constexpr double kCloseNats = 30;
constexpr size_t kLeaders = 3;
// Nats of lead over the next different reading that make a verdict half sure.
constexpr double kConfidenceScale = 3.0;
// How far below the best reading a declared table must score before the label is overruled.
constexpr double kOverruleNats = 15.0;
constexpr double kOverrulePerPair = 1.0;
// Weight, in nats, of ICU's detector's top choice at full confidence.
constexpr double kIcuWeight = 2.0;
// A lower-case letter followed by a capital one: rare in real text, common in a wrong reading.
constexpr double kCaseFlipPenalty = 2.0;
// A letter of another script inside a Latin word: a wrong reading.
constexpr double kScriptMixPenalty = 4.0;
// The most a common sign standing apart (©, °, €) costs, in nats.
constexpr double kSymbolLog = -6.0;

// Tables to prefer when several read a page alike.
constexpr std::string_view kPreferred[] = {
    "CP1252",     "CP1250",      "CP1251",      "CP1253",      "CP1254",      "CP1255",
    "CP1256",     "CP1257",      "CP1258",      "CP874",       "KOI8-R",      "KOI8-U",
    "CP866",      "ISO-8859-15", "ISO-8859-1",  "ISO-8859-2",  "ISO-8859-5",  "ISO-8859-7",
    "ISO-8859-9", "ISO-8859-13", "ISO-8859-16", "ISO-8859-4",  "ISO-8859-10", "ISO-8859-14",
    "ISO-8859-3", "ISO-8859-8",  "ISO-8859-6",  "ISO-8859-11", "MacRoman",    "CP850",
    "CP437",      "CP852",
};

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF)
      length = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      length = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      length = 4, cp = c & 0x07;
    else
      return false;
    if (s.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

constexpr char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr int AsciiIndex(std::uint32_t unit) {
  return unit == ' ' ? 0 : (unit | 0x20) - 'a' + 1;
}
constexpr bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The pairs of neighbouring units (ASCII letter, separator ' ', or 0x100 + high byte) that touch a
// high byte, with how often each occurs; markup and entities count as separators.
// `ascii` gets the pairs of ASCII units, at 27 * a + b (0 a separator, 1-26 a letter).
std::unordered_map<std::uint32_t, int> HighBytePairs(std::string_view bytes, bool skipMarkup,
                                                     std::array<int, 27 * 27>& ascii) {
  std::unordered_map<std::uint32_t, int> pairs;
  std::uint32_t previous = ' ';
  bool previousCounted = false;
  int high = 0;
  std::array<int, 128> seen{};
  auto push = [&](std::uint32_t unit) {
    if (unit == ' ' && previous == ' ') return;
    bool counted = false;
    if (unit >= 0x100) {
      counted = high < kEnoughHighBytes || seen[unit - 0x180] < kFewTimes;
      ++seen[unit - 0x180];
      ++high;
    }
    if (counted || previousCounted) {
      ++pairs[(previous << 16) | unit];
    } else if (unit < 0x100 && previous < 0x100) {
      ++ascii[static_cast<size_t>(27 * AsciiIndex(previous) + AsciiIndex(unit))];
    }
    previous = unit;
    previousCounted = counted;
  };
  const size_t end = std::min(bytes.size(), kScanLimit);
  for (size_t i = 0; i < end; ++i) {
    const char c = bytes[i];
    const auto b = static_cast<unsigned char>(c);
    if (skipMarkup && c == '<' && i + 1 < end &&
        (IsAsciiLetter(bytes[i + 1]) || bytes[i + 1] == '/' || bytes[i + 1] == '!' ||
         bytes[i + 1] == '?')) {
      const size_t close = bytes.find('>', i + 1);
      i = close == std::string_view::npos ? end : close;
      push(' ');
    } else if (c == '&') {
      size_t j = i + 1;
      while (j < end && j - i < 12 &&
             (IsAsciiLetter(bytes[j]) || bytes[j] == '#' || (bytes[j] >= '0' && bytes[j] <= '9')))
        ++j;
      if (j < end && bytes[j] == ';' && j > i + 1) i = j;
      push(' ');
    } else if (b >= 0x80) {
      push(0x100 + b);
    } else {
      push(IsAsciiLetter(c) ? static_cast<std::uint32_t>(b) : ' ');
    }
  }
  push(' ');
  return pairs;
}

// How one table reads one unit: the model's token, and what the case and script checks need.
struct Reading {
  std::uint16_t token = 0;
  bool upper = false;
  bool lower = false;
  bool latin = false;     // an ASCII letter
  bool nonLatin = false;  // a letter of another script
  bool symbol = false;  // a sign common in any text (©, °, ±, “, –, €), seldom in translations
};

// Signs that ordinary pages use apart from words and translations seldom do: a no-break space,
// currency, §, ©, ®, °, ±, ·, ×, ÷, dashes, bullets, ellipses, ™. Quotes are left to the models,
// which have them from the translations.
bool IsCommonSign(char32_t cp) {
  switch (cp) {
    case 0xA0:
    case 0xA2:
    case 0xA3:
    case 0xA5:
    case 0xA7:
    case 0xA9:
    case 0xAE:
    case 0xB0:
    case 0xB1:
    case 0xB7:
    case 0xD7:
    case 0xF7:
    case 0x2013:
    case 0x2014:
    case 0x2022:
    case 0x2026:
    case 0x20AC:
    case 0x2122:
      return true;
    default:
      return false;
  }
}

Reading ReadCodePoint(char32_t cp) {
  Reading r;
  if (cp == 0) {
    r.token = TokenId(0xFFFD);
    return r;
  }
  const auto c = static_cast<UChar32>(cp);
  r.token = TokenId(TokenFor(cp));
  r.upper = u_isupper(c) != 0;
  r.lower = u_islower(c) != 0;
  if (cp < 0x80) {
    r.latin = IsAsciiLetter(static_cast<char>(cp));
  } else if (u_isalpha(c)) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    r.nonLatin = script != USCRIPT_LATIN && script != USCRIPT_COMMON && script != USCRIPT_INHERITED;
  } else {
    r.symbol = IsCommonSign(cp);
  }
  return r;
}

const std::array<Reading, 128>& AsciiReadings() {
  static const std::array<Reading, 128> readings = [] {
    std::array<Reading, 128> out;
    for (char32_t c = 0; c < 128; ++c) out[c] = ReadCodePoint(c == 0 ? U' ' : c);
    return out;
  }();
  return readings;
}

struct UnitPair {
  std::uint32_t a, b;  // units as HighBytePairs makes them
  int count;
};

// One reading of the file's pairs: its penalties, and its languages ranked by letters alone.
struct ScoredReading {
  std::array<Reading, 128> high;
  double penalty = 0;
  std::vector<std::pair<double, int>> ranked;  // (letter score, model), best first
  std::vector<std::uint32_t> tokens;           // each pair's tokens, (a << 16) | b
  std::vector<std::uint8_t> symbols;           // each pair's common signs: 1 for a, 2 for b
};

const Reading& Read(std::uint32_t unit, const std::array<Reading, 128>& high) {
  return unit >= 0x100 ? high[unit - 0x180] : AsciiReadings()[unit];
}

// The first language is the one the reading's letters suit best; the rest follow by how well
// the page's ASCII words fit them.
void RankLanguages(const std::vector<UnitPair>& pairs, const std::vector<int>& languages,
                   const std::vector<double>& pageLanguage, ScoredReading& reading) {
  const std::vector<LanguageModel>& models = LanguageModels();
  for (const UnitPair& p : pairs) {
    const Reading& a = Read(p.a, reading.high);
    const Reading& b = Read(p.b, reading.high);
    if (a.lower && b.upper) reading.penalty += kCaseFlipPenalty * p.count;
    if ((a.latin && b.nonLatin) || (a.nonLatin && b.latin))
      reading.penalty += kScriptMixPenalty * p.count;
    reading.tokens.push_back((static_cast<std::uint32_t>(a.token) << 16) | b.token);
    reading.symbols.push_back(static_cast<std::uint8_t>((a.symbol ? 1 : 0) | (b.symbol ? 2 : 0)));
  }
  // How often each high byte value occurs, as the second unit of a pair.
  std::array<int, 128> occurrences{};
  for (const UnitPair& p : pairs) {
    if (p.b >= 0x100) occurrences[p.b - 0x180] += p.count;
  }
  std::vector<std::pair<std::uint16_t, int>> letters;
  for (size_t i = 0; i < 128; ++i) {
    if (occurrences[i] > 0) letters.emplace_back(reading.high[i].token, occurrences[i]);
  }
  auto rank = [&](int m) {
    const LanguageModel& model = models[static_cast<size_t>(m)];
    double sum = 0;
    for (const auto& [token, count] : letters) sum += count * model.logUnigram[token];
    reading.ranked.emplace_back(sum - reading.penalty, m);
  };
  if (languages.empty()) {
    for (size_t m = 0; m < models.size(); ++m) rank(static_cast<int>(m));
  } else {
    for (int m : languages) rank(m);
  }
  auto first = std::max_element(reading.ranked.begin(), reading.ranked.end(),
                                [](const auto& x, const auto& y) { return x.first < y.first; });
  if (first == reading.ranked.end()) return;
  std::iter_swap(reading.ranked.begin(), first);
  std::sort(reading.ranked.begin() + 1, reading.ranked.end(), [&](const auto& x, const auto& y) {
    return pageLanguage[static_cast<size_t>(x.second)] >
           pageLanguage[static_cast<size_t>(y.second)];
  });
}

// How well a reading fits languages `from` to `to` of its ranking on letter pairs, in nats.
double ScorePairs(const std::vector<UnitPair>& pairs, const ScoredReading& reading, size_t from,
                  size_t to) {
  const std::vector<LanguageModel>& models = LanguageModels();
  const std::uint16_t space = AsciiReadings()[' '].token;
  double best = -1e300;
  for (size_t i = from; i < std::min(to, reading.ranked.size()); ++i) {
    const LanguageModel& model = models[static_cast<size_t>(reading.ranked[i].second)];
    double sum = 0;
    for (size_t k = 0; k < pairs.size(); ++k) {
      const std::uint32_t t = reading.tokens[k];
      const auto a = static_cast<std::uint16_t>(t >> 16);
      const auto b = static_cast<std::uint16_t>(t & 0xFFFF);
      double value = model.LogNext(a, b);
      // A common sign standing apart (after a space or a digit, before one) costs at most
      // kSymbolLog; inside a word it is scored like any other character.
      const std::uint8_t symbols = reading.symbols[k];
      if (symbols == 3) {
        value = std::max(value, kSymbolLog);
      } else if (symbols == 2 && a == space) {
        value = std::max(value, kSymbolLog);
      } else if (symbols == 1 && b == space) {
        value = std::max(value, 0.0);
      }
      sum += pairs[k].count * value;
    }
    best = std::max(best, sum - reading.penalty);
  }
  return best;
}

// ICU's detector's first choice among the tables that fit, with its confidence.
std::pair<int, int> IcuChoice(std::string_view bytes, const CharsetCatalog& catalog,
                              const std::vector<bool>& fits) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&status),
                                                                      ucsdet_close);
  if (U_FAILURE(status)) return {-1, 0};
  ucsdet_enableInputFilter(detector.get(), true);
  const auto length = static_cast<int32_t>(std::min(bytes.size(), kScanLimit));
  ucsdet_setText(detector.get(), bytes.data(), length, &status);
  int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
  if (U_FAILURE(status)) return {-1, 0};
  for (int32_t i = 0; i < count; ++i) {
    const char* name = ucsdet_getName(matches[i], &status);
    const int confidence = ucsdet_getConfidence(matches[i], &status);
    if (U_FAILURE(status) || name == nullptr) return {-1, 0};
    const std::string table = TableForLabel(name);
    const auto& charsets = catalog.Charsets();
    for (size_t t = 0; t < charsets.size(); ++t) {
      if (fits[t] && charsets[t].name == table) return {static_cast<int>(t), confidence};
    }
  }
  return {-1, 0};
}

int PreferenceRank(std::string_view name) {
  const auto* it = std::find(std::begin(kPreferred), std::end(kPreferred), name);
  return static_cast<int>(it - std::begin(kPreferred));
}

struct Statistics {
  int best = -1;              // table index
  double lead = 0;            // nats over the best table that reads the page differently
  bool alone = false;         // no table reads it differently
  size_t pairs = 0;           // pairs of units that touch a high byte
  std::vector<double> score;  // by table index, for tables that fit
  std::vector<int> group;     // tables reading the page alike share a group
};

// `mustScore`: a table (the declared one) to score in full however it fares on letters alone.
Statistics RunStatistics(std::string_view bytes, const CharsetCatalog& catalog,
                         const std::vector<bool>& fits, const std::array<bool, 128>& present,
                         int mustScore) {
  Statistics stats;
  const auto& charsets = catalog.Charsets();
  std::array<int, 27 * 27> ascii{};
  auto counted = HighBytePairs(bytes, true, ascii);
  if (counted.empty()) {
    ascii.fill(0);
    counted = HighBytePairs(bytes, false, ascii);
  }
  // Which languages the page's plain ASCII words look like, whatever its high bytes are.
  const std::vector<LanguageModel>& models = LanguageModels();
  std::vector<double> pageLanguage(models.size(), 0.0);
  std::vector<std::pair<size_t, int>> cells;
  for (size_t i = 0; i < ascii.size(); ++i) {
    if (ascii[i] != 0) cells.emplace_back(i, ascii[i]);
  }
  for (size_t m = 0; m < models.size(); ++m) {
    double sum = 0;
    for (const auto& [i, count] : cells) sum += count * models[m].asciiNext[i];
    pageLanguage[m] = sum;
  }
  std::vector<size_t> presentBytes;
  for (size_t i = 0; i < 128; ++i) {
    if (present[i]) presentBytes.push_back(i);
  }
  std::vector<UnitPair> pairs;
  pairs.reserve(counted.size());
  for (const auto& [key, count] : counted) {
    pairs.push_back({key >> 16, key & 0xFFFF, count});
    stats.pairs += static_cast<size_t>(count);
  }
  std::sort(pairs.begin(), pairs.end(), [](const UnitPair& x, const UnitPair& y) {
    return x.a != y.a ? x.a < y.a : x.b < y.b;
  });

  // Tables that read every byte of the file alike form one group, scored once with the
  // languages of all its tables.
  stats.score.assign(charsets.size(), -1e300);
  stats.group.assign(charsets.size(), -1);
  std::vector<int> groupTable;
  std::vector<std::vector<int>> groupLanguages;
  for (size_t t = 0; t < charsets.size(); ++t) {
    if (!fits[t]) continue;
    int group = -1;
    for (size_t g = 0; g < groupTable.size() && group < 0; ++g) {
      const CharsetInfo& other = charsets[static_cast<size_t>(groupTable[g])];
      bool same = true;
      for (size_t k = 0; k < presentBytes.size() && same; ++k) {
        const size_t i = presentBytes[k];
        same = other.codePoint[i] == charsets[t].codePoint[i];
      }
      if (same) group = static_cast<int>(g);
    }
    if (group < 0) {
      group = static_cast<int>(groupTable.size());
      groupTable.push_back(static_cast<int>(t));
      groupLanguages.emplace_back();
    }
    stats.group[t] = group;
    auto& languages = groupLanguages[static_cast<size_t>(group)];
    for (int m : catalog.LanguagesOf(t)) {
      if (std::find(languages.begin(), languages.end(), m) == languages.end())
        languages.push_back(m);
    }
  }
  if (groupTable.empty()) return stats;
  // Each reading is scored on pairs in the language its letters suit best; the readings that
  // come near the best one are scored in their next likeliest languages too.
  std::vector<ScoredReading> readings(groupTable.size());
  std::vector<double> groupScore(groupTable.size(), -1e300);
  double bestScore = -1e300;
  for (size_t g = 0; g < groupTable.size(); ++g) {
    const CharsetInfo& info = charsets[static_cast<size_t>(groupTable[g])];
    for (size_t i : presentBytes) readings[g].high[i] = ReadCodePoint(info.codePoint[i]);
    RankLanguages(pairs, groupLanguages[g], pageLanguage, readings[g]);
    groupScore[g] = ScorePairs(pairs, readings[g], 0, 2);
    bestScore = std::max(bestScore, groupScore[g]);
  }
  for (size_t g = 0; g < groupTable.size(); ++g) {
    const bool declared =
        mustScore >= 0 && stats.group[static_cast<size_t>(mustScore)] == static_cast<int>(g);
    if (declared || groupScore[g] >= bestScore - kCloseNats) {
      groupScore[g] = std::max(groupScore[g], ScorePairs(pairs, readings[g], 2, kLeaders));
    }
  }
  auto lead = [&](size_t& bestGroup) {
    bestGroup = 0;
    for (size_t g = 1; g < groupScore.size(); ++g) {
      if (groupScore[g] > groupScore[bestGroup]) bestGroup = g;
    }
    double second = -1e300;
    for (size_t g = 0; g < groupScore.size(); ++g) {
      if (g != bestGroup) second = std::max(second, groupScore[g]);
    }
    return groupScore.size() == 1 ? 0.0 : groupScore[bestGroup] - second;
  };
  size_t bestGroup = 0;
  int icuTable = -1;
  // With a label to check, close readings never overrule it, so ICU has nothing to settle.
  if (mustScore < 0 && groupScore.size() > 1 && lead(bestGroup) < kAskIcuBelow) {
    const auto [table, confidence] = IcuChoice(bytes, catalog, fits);
    icuTable = table;
    if (table >= 0) {
      groupScore[static_cast<size_t>(stats.group[static_cast<size_t>(table)])] +=
          kIcuWeight * confidence / 100.0;
    }
  }
  stats.alone = groupScore.size() == 1;
  stats.lead = lead(bestGroup);
  for (size_t t = 0; t < charsets.size(); ++t) {
    if (stats.group[t] >= 0) stats.score[t] = groupScore[static_cast<size_t>(stats.group[t])];
  }
  // Within the best group: ICU's choice, else the preferred table.
  for (size_t t = 0; t < charsets.size(); ++t) {
    if (stats.group[t] != static_cast<int>(bestGroup)) continue;
    if (stats.best < 0 || static_cast<int>(t) == icuTable ||
        (stats.best != icuTable &&
         PreferenceRank(charsets[t].name) <
             PreferenceRank(charsets[static_cast<size_t>(stats.best)].name))) {
      stats.best = static_cast<int>(t);
    }
  }
  return stats;
}

int ConfidenceFor(const Statistics& stats) {
  if (stats.alone) return 100;
  return static_cast<int>(
      std::lround(100.0 * (1.0 - std::exp(-stats.lead * std::log(2.0) / kConfidenceScale))));
}

}  // namespace

std::string_view HowName(CharsetVerdict::How how) {
  switch (how) {
    case CharsetVerdict::How::Declared:
      return "declared";
    case CharsetVerdict::How::Statistics:
      return "statistics";
    case CharsetVerdict::How::Utf8:
      return "utf-8";
    case CharsetVerdict::How::Ascii:
      return "ascii";
    case CharsetVerdict::How::Unsure:
      return "unsure";
  }
  return "unsure";
}

CharsetVerdict DetectCharset(std::string_view bytes, std::string_view fileName,
                             const CharsetCatalog& catalog) {
  using How = CharsetVerdict::How;
  std::array<bool, 128> present{};
  bool any = false;
  bool control = false;  // a byte in 0x80-0x9F
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      present[b - 0x80] = true;
      any = true;
      control = control || b < 0xA0;
    }
  }
  if (!any) return {"ASCII", How::Ascii, 100, "ASCII"};
  if (IsValidUtf8(bytes)) return {"UTF-8", How::Utf8, 100, "UTF-8"};

  // A table that lacks a byte of the file cannot have written it; nor can an ISO-8859 table,
  // which has no characters at 0x80-0x9F, have written a file with such a byte.
  const auto& charsets = catalog.Charsets();
  std::vector<bool> fits(charsets.size());
  for (size_t t = 0; t < charsets.size(); ++t) {
    bool ok = !(control && charsets[t].name.rfind("ISO-8859-", 0) == 0);
    for (size_t i = 0; i < 128 && ok; ++i) ok = !present[i] || charsets[t].has[i];
    fits[t] = ok;
  }
  // The page's own label wins unless its table cannot have written the bytes, or reads them
  // far worse than another table does.
  const std::string declaredName = TableForLabel(FindDeclaredLabel(bytes, fileName));
  int declared = -1;
  for (size_t t = 0; t < charsets.size(); ++t) {
    if (charsets[t].name == declaredName && fits[t]) declared = static_cast<int>(t);
  }
  const Statistics stats = RunStatistics(bytes, catalog, fits, present, declared);
  if (stats.best < 0) return {"", How::Unsure, 0, ""};
  const std::string& best = charsets[static_cast<size_t>(stats.best)].name;
  if (declared >= 0) {
    const auto d = static_cast<size_t>(declared);
    const auto b = static_cast<size_t>(stats.best);
    const double behind = stats.score[b] - stats.score[d];
    if (stats.group[d] == stats.group[b] || behind < kOverruleNats ||
        behind < kOverrulePerPair * static_cast<double>(stats.pairs)) {
      return {declaredName, How::Declared, 100, declaredName};
    }
  }
  const int confidence = ConfidenceFor(stats);
  if (confidence < kSureConfidence) return {"", How::Unsure, confidence, best};
  return {best, How::Statistics, confidence, best};
}

}  // namespace veltorin::detect
