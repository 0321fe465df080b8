// The letter models the statistics step scores decoded text with.

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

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

// Every token of every language, numbered from 1 in the order the languages list them; 0 for
// one that no language has. Tokens of the Basic Multilingual Plane, where the letters are, are
// looked up directly: the models' tens of thousands of pairs are read at start-up.
class TokenNumbers {
 public:
  TokenNumbers() {
    for (const LanguageData& data : kLanguageData) {
      ParseCounts(data.unigrams, 1, [this](char32_t token, char32_t, std::uint32_t) {
        if (Find(token) != 0) return;
        ++count_;
        if (token < kDirect) {
          direct_[token] = count_;
        } else {
          beyond_.emplace(token, count_);
        }
      });
    }
  }
  [[nodiscard]] std::uint16_t Find(char32_t token) const {
    if (token < kDirect) return direct_[token];
    const auto it = beyond_.find(token);
    return it == beyond_.end() ? 0 : it->second;
  }
  [[nodiscard]] size_t count() const { return count_; }

 private:
  static constexpr char32_t kDirect = 0x10000;
  std::vector<std::uint16_t> direct_ = std::vector<std::uint16_t>(kDirect, 0);
  std::unordered_map<char32_t, std::uint16_t> beyond_;
  std::uint16_t count_ = 0;
};

const TokenNumbers& TokenIds() {
  static const TokenNumbers ids;
  return ids;
}

LanguageModel ParseModel(const LanguageData& data) {
  constexpr double kWeight = 8.0;
  const TokenNumbers& ids = TokenIds();
  const size_t size = ids.count() + 1;
  LanguageModel model;
  model.code = data.code;
  std::vector<double> count(size, 0.0);
  double total = 0;
  double letters = 0;
  double vocabulary = 0;
  ParseCounts(data.unigrams, 1, [&](char32_t token, char32_t, std::uint32_t n) {
    count[ids.Find(token)] = n;
    total += n;
    vocabulary += 1;
    if (token >= 0x80 && IsLetter(token)) {
      model.nonAsciiLetters.emplace_back(token, n);
      letters += n;
    }
  });
  for (auto& [cp, share] : model.nonAsciiLetters) share /= letters;
  model.logUnigram.resize(size);
  model.logBackoff.resize(size);
  model.logContext.resize(size);
  std::vector<double> p(size);
  // Most tokens are other languages' and never seen here: their values, alike, are worked out once.
  const double unseenP = (0.0 + 0.1) / (total + 0.1 * vocabulary);
  const auto unseenUnigram = static_cast<float>(std::log(unseenP));
  const auto unseenBackoff = static_cast<float>(std::log(kWeight * unseenP));
  const auto unseenContext = static_cast<float>(std::log(0.0 + kWeight));
  for (size_t id = 0; id < size; ++id) {
    p[id] = (count[id] + 0.1) / (total + 0.1 * vocabulary);
    if (count[id] == 0) {
      model.logUnigram[id] = unseenUnigram;
      model.logBackoff[id] = unseenBackoff;
      model.logContext[id] = unseenContext;
      continue;
    }
    model.logUnigram[id] = static_cast<float>(std::log(p[id]));
    model.logBackoff[id] = static_cast<float>(std::log(kWeight * p[id]));
    model.logContext[id] = static_cast<float>(std::log(count[id] + kWeight));
  }
  struct Pair {
    std::uint16_t a, b;
    float value;
  };
  std::vector<Pair> seen;
  ParseCounts(data.pairs, 2, [&](char32_t a, char32_t b, std::uint32_t n) {
    const std::uint16_t ia = ids.Find(a), ib = ids.Find(b);
    if (ia == 0 || ib == 0) return;
    seen.push_back(
        {ia, ib, static_cast<float>(std::log(n + kWeight * p[ib])) - model.logContext[ia]});
  });
  // A number of its own for each token of the text or of a pair seen; the tokens never seen have
  // the same back-off and context, and share one number.
  std::vector<char> own(size, 0);
  for (size_t id = 0; id < size; ++id) own[id] = count[id] > 0;
  for (const Pair& pair : seen) own[pair.a] = own[pair.b] = 1;
  std::vector<std::uint16_t> tokenOf;  // by number: the token, or one of those sharing it
  model.local.assign(size, 0);
  for (size_t id = 0; id < size; ++id) {
    if (!own[id]) continue;
    model.local[id] = static_cast<std::uint8_t>(tokenOf.size());
    tokenOf.push_back(static_cast<std::uint16_t>(id));
  }
  const auto unseen = std::find(own.begin(), own.end(), 0);
  if (unseen != own.end()) {
    for (size_t id = 0; id < size; ++id) {
      if (!own[id]) model.local[id] = static_cast<std::uint8_t>(tokenOf.size());
    }
    tokenOf.push_back(static_cast<std::uint16_t>(unseen - own.begin()));
  }
  if (tokenOf.size() > 0x100) throw std::length_error("a letter model holds too many tokens");
  // Every cell its back-off first, then the pairs seen (a later line of a pair wins).
  const size_t width = tokenOf.size();
  model.width = width;
  model.next.resize(width * width);
  for (size_t la = 0; la < width; ++la) {
    for (size_t lb = 0; lb < width; ++lb)
      model.next[width * la + lb] = model.logBackoff[tokenOf[lb]] - model.logContext[tokenOf[la]];
  }
  for (const Pair& pair : seen)
    model.next[width * model.local[pair.a] + model.local[pair.b]] = pair.value;
  for (int a = 0; a < 27; ++a) {
    for (int b = 0; b < 27; ++b) {
      const auto ta = TokenId(a == 0 ? U' ' : static_cast<char32_t>(U'a' + a - 1));
      const auto tb = TokenId(b == 0 ? U' ' : static_cast<char32_t>(U'a' + b - 1));
      model.asciiNext[static_cast<size_t>(27 * a + b)] = static_cast<float>(model.LogNext(ta, tb));
    }
  }
  return model;
}

// The models are parsed on a few threads: start-up waits for them, and each is parsed on its own.
std::vector<LanguageModel> Parse() {
  // The token numbers every model reads, made here once rather than by whichever helper asks first
  // while the others wait on it.
  static_cast<void>(TokenIds());
  constexpr size_t kCount = std::size(kLanguageData);
  std::vector<LanguageModel> models(kCount);
  OnFewThreads(kCount, [&models](size_t m) { models[m] = ParseModel(kLanguageData[m]); });
  return models;
}

}  // namespace

bool IsLetter(char32_t codePoint) {
  const auto c = static_cast<UChar32>(codePoint);
  return u_isalpha(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

char32_t TokenFor(char32_t codePoint) {
  const auto c = static_cast<UChar32>(codePoint);
  if (IsLetter(codePoint)) {
    // A letter whose small form is ASCII (Turkish İ, the Kelvin sign) stays itself.
    const auto lower = static_cast<char32_t>(u_tolower(c));
    return lower < 0x80 && codePoint >= 0x80 ? codePoint : lower;
  }
  if (codePoint < 0x80 || (u_isUWhiteSpace(c) && codePoint != 0xA0)) return U' ';
  return codePoint;
}

std::uint16_t TokenId(char32_t token) {
  return TokenIds().Find(token);
}

void PrepareModels() {
  static_cast<void>(LanguageModels());
}

const std::vector<LanguageModel>& LanguageModels() {
  static const std::vector<LanguageModel> models = Parse();
  return models;
}

}  // namespace veltorin::detect
