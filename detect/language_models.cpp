// The letter models the statistics step scores decoded text with.

#include <unicode/uchar.h>

#include <cmath>
#include <cstring>

#include "detect/detect_internal.hpp"

namespace veltorin::detect {
namespace {

struct LanguageData {
  const char* code;
  const char* unigrams;
  const char* pairs;
};

constexpr LanguageData kLanguageData[] = {
#include "detect/language_data.inc"
};

constexpr std::uint64_t PairKey(char32_t a, char32_t b) {
  return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

// Decodes one UTF-8 character at `p`, advancing it.
char32_t NextCodePoint(const char*& p) {
  const auto lead = static_cast<unsigned char>(*p++);
  if (lead < 0x80) return lead;
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t cp = lead & (0x3F >> extra);
  while (extra-- > 0) cp = (cp << 6) | (static_cast<unsigned char>(*p++) & 0x3F);
  return cp;
}

// Reads lines of `tokens` code points followed by a decimal count.
template <typename Add>
void ParseCounts(const char* p, int tokens, Add add) {
  while (*p) {
    char32_t a = NextCodePoint(p);
    char32_t b = tokens == 2 ? NextCodePoint(p) : 0;
    std::uint32_t count = 0;
    while (*p >= '0' && *p <= '9') count = count * 10 + static_cast<std::uint32_t>(*p++ - '0');
    if (*p == '\n') ++p;
    add(a, b, count);
  }
}

std::vector<LanguageModel> Parse() {
  std::vector<LanguageModel> models;
  for (const LanguageData& data : kLanguageData) {
    LanguageModel model;
    model.code = data.code;
    double letters = 0;
    ParseCounts(data.unigrams, 1, [&](char32_t a, char32_t, std::uint32_t n) {
      model.unigrams[a] = n;
      model.total += n;
      if (a >= 0x80 && IsLetter(a)) {
        model.nonAsciiLetters.emplace_back(a, n);
        letters += n;
      }
    });
    for (auto& [cp, share] : model.nonAsciiLetters) share /= letters;
    model.vocabulary = static_cast<double>(model.unigrams.size());
    ParseCounts(data.pairs, 2,
                [&](char32_t a, char32_t b, std::uint32_t n) { model.pairs[PairKey(a, b)] = n; });
    models.push_back(std::move(model));
  }
  return models;
}

}  // namespace

bool IsLetter(char32_t codePoint) {
  const auto c = static_cast<UChar32>(codePoint);
  return u_isalpha(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

char32_t TokenFor(char32_t codePoint) {
  const auto c = static_cast<UChar32>(codePoint);
  if (IsLetter(codePoint)) return static_cast<char32_t>(u_tolower(c));
  if (codePoint < 0x80 || (u_isUWhiteSpace(c) && codePoint != 0xA0)) return U' ';
  return codePoint;
}

double LanguageModel::LogNext(char32_t a, char32_t b) const {
  constexpr double kWeight = 8.0;
  const auto ub = unigrams.find(b);
  const double pb = ((ub == unigrams.end() ? 0.0 : ub->second) + 0.1) / (total + 0.1 * vocabulary);
  const auto ua = unigrams.find(a);
  const double ca = ua == unigrams.end() ? 0.0 : ua->second;
  const auto pair = pairs.find(PairKey(a, b));
  const double cab = pair == pairs.end() ? 0.0 : pair->second;
  return std::log((cab + kWeight * pb) / (ca + kWeight));
}

const std::vector<LanguageModel>& LanguageModels() {
  static const std::vector<LanguageModel> models = Parse();
  return models;
}

}  // namespace veltorin::detect
