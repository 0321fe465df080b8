// The verdict: ASCII and UTF-8, then the page's label, then letter statistics.

#include <unicode/uchar.h>
#include <unicode/ucsdet.h>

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
// Nats of lead over the next different reading that make a verdict half sure.
constexpr double kConfidenceScale = 3.0;
// How far below the best reading a declared table must score before the label is overruled.
constexpr double kOverruleNats = 15.0;
constexpr double kOverrulePerPair = 1.0;
// Weight, in nats, of ICU's detector's top choice at full confidence.
constexpr double kIcuWeight = 2.0;
// A lower-case letter followed by a capital one: rare in real text, common in a wrong reading.
constexpr double kCaseFlipPenalty = 2.0;

// Tables to prefer when several read a page alike.
constexpr std::string_view kPreferred[] = {
    "CP1252",     "CP1250",      "CP1251",      "CP1253",      "CP1254",      "CP1255",
    "CP1256",     "CP1257",      "CP1258",      "CP874",       "KOI8-U",      "KOI8-R",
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
constexpr bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The pairs of neighbouring units (ASCII letter, separator ' ', or 0x100 + high byte) that touch a
// high byte, with how often each occurs; markup and entities count as separators.
std::unordered_map<std::uint32_t, int> HighBytePairs(std::string_view bytes, bool skipMarkup) {
  std::unordered_map<std::uint32_t, int> pairs;
  std::uint32_t previous = ' ';
  auto push = [&](std::uint32_t unit) {
    if (unit == ' ' && previous == ' ') return;
    if (unit >= 0x100 || previous >= 0x100) ++pairs[(previous << 16) | unit];
    previous = unit;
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

struct Reading {
  char32_t token;
  bool upper;
  bool lower;
};

Reading ReadUnit(std::uint32_t unit, const CharsetInfo& info) {
  if (unit < 0x100) {
    const char c = static_cast<char>(unit);
    return {static_cast<char32_t>(Lower(c)), c >= 'A' && c <= 'Z', c >= 'a' && c <= 'z'};
  }
  const char32_t cp = info.codePoint[unit - 0x180];
  if (cp == 0) return {0xFFFD, false, false};
  const auto c = static_cast<UChar32>(cp);
  return {TokenFor(cp), u_isupper(c) != 0, u_islower(c) != 0};
}

// How well one table's reading of the pairs fits the best of its languages, in nats.
double ScoreTable(const std::unordered_map<std::uint32_t, int>& pairs, const CharsetInfo& info,
                  const std::vector<int>& languages) {
  const std::vector<LanguageModel>& models = LanguageModels();
  struct Decoded {
    char32_t a, b;
    int count;
  };
  std::vector<Decoded> decoded;
  decoded.reserve(pairs.size());
  double penalty = 0;
  for (const auto& [key, count] : pairs) {
    const Reading a = ReadUnit(key >> 16, info);
    const Reading b = ReadUnit(key & 0xFFFF, info);
    if (a.lower && b.upper) penalty += kCaseFlipPenalty * count;
    decoded.push_back({a.token, b.token, count});
  }
  double best = -1e300;
  auto score = [&](const LanguageModel& model) {
    double sum = 0;
    for (const Decoded& d : decoded) sum += d.count * model.LogNext(d.a, d.b);
    best = std::max(best, sum);
  };
  if (languages.empty()) {
    for (const LanguageModel& model : models) score(model);
  } else {
    for (int m : languages) score(models[static_cast<size_t>(m)]);
  }
  return best - penalty;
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
  std::vector<double> score;  // by table index, for tables that fit
  std::vector<int> group;     // tables reading the page alike share a group
};

Statistics RunStatistics(std::string_view bytes, const CharsetCatalog& catalog,
                         const std::vector<bool>& fits, const std::array<bool, 128>& present) {
  Statistics stats;
  const auto& charsets = catalog.Charsets();
  auto pairs = HighBytePairs(bytes, true);
  if (pairs.empty()) pairs = HighBytePairs(bytes, false);
  const auto [icuTable, icuConfidence] = IcuChoice(bytes, catalog, fits);

  stats.score.assign(charsets.size(), -1e300);
  stats.group.assign(charsets.size(), -1);
  std::vector<double> groupScore;
  std::vector<int> groupTable;
  for (size_t t = 0; t < charsets.size(); ++t) {
    if (!fits[t]) continue;
    int group = -1;
    for (size_t g = 0; g < groupTable.size() && group < 0; ++g) {
      const CharsetInfo& other = charsets[static_cast<size_t>(groupTable[g])];
      bool same = true;
      for (size_t i = 0; i < 128 && same; ++i) {
        if (present[i] && other.codePoint[i] != charsets[t].codePoint[i]) same = false;
      }
      if (same) group = static_cast<int>(g);
    }
    stats.score[t] = ScoreTable(pairs, charsets[t], catalog.LanguagesOf(t));
    if (static_cast<int>(t) == icuTable) stats.score[t] += kIcuWeight * icuConfidence / 100.0;
    if (group < 0) {
      group = static_cast<int>(groupTable.size());
      groupTable.push_back(static_cast<int>(t));
      groupScore.push_back(stats.score[t]);
    }
    stats.group[t] = group;
    groupScore[static_cast<size_t>(group)] =
        std::max(groupScore[static_cast<size_t>(group)], stats.score[t]);
  }
  if (groupTable.empty()) return stats;
  // Within the best group: ICU's choice, else the preferred table.
  size_t bestGroup = 0;
  for (size_t g = 1; g < groupScore.size(); ++g) {
    if (groupScore[g] > groupScore[bestGroup]) bestGroup = g;
  }
  double second = -1e300;
  for (size_t g = 0; g < groupScore.size(); ++g) {
    if (g != bestGroup) second = std::max(second, groupScore[g]);
  }
  stats.alone = groupScore.size() == 1;
  stats.lead = stats.alone ? 0 : groupScore[bestGroup] - second;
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
  const Statistics stats = RunStatistics(bytes, catalog, fits, present);
  if (stats.best < 0) return {"", How::Unsure, 0, ""};
  const std::string& best = charsets[static_cast<size_t>(stats.best)].name;

  const std::string declared = TableForLabel(FindDeclaredLabel(bytes, fileName));
  if (!declared.empty()) {
    for (size_t t = 0; t < charsets.size(); ++t) {
      if (charsets[t].name != declared || !fits[t]) continue;
      size_t pairs = 0;
      for (const auto& [key, count] : HighBytePairs(bytes, true))
        pairs += static_cast<size_t>(count);
      const double behind = stats.score[static_cast<size_t>(stats.best)] - stats.score[t];
      if (stats.group[t] == stats.group[static_cast<size_t>(stats.best)] ||
          behind < kOverruleNats || behind < kOverrulePerPair * static_cast<double>(pairs)) {
        return {declared, How::Declared, 100, declared};
      }
    }
  }
  const int confidence = ConfidenceFor(stats);
  if (confidence < kSureConfidence) return {"", How::Unsure, confidence, best};
  return {best, How::Statistics, confidence, best};
}

}  // namespace veltorin::detect
