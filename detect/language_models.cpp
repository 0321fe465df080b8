// The letter models the statistics step scores decoded text with: constant arrays that
// tools/gen_detect_models.py writes into language_data.inc.

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "detect/detect_internal.hpp"

namespace veltorin::detect {
namespace {

struct TokenNumber {
  char32_t codePoint;
  std::uint16_t number;
};

// A model's local numbers by token: `own` holds the tokens with a number of their own, in order;
// the others share the next one.
template <std::size_t kTokens, std::size_t kOwn>
constexpr std::array<std::uint8_t, kTokens + 1> LocalNumbers(const std::uint16_t (&own)[kOwn]) {
  static_assert(kOwn < 0x100, "a letter model holds too many tokens");
  std::array<std::uint8_t, kTokens + 1> local{};
  local.fill(static_cast<std::uint8_t>(kOwn));
  for (std::size_t k = 0; k < kOwn; ++k) local[own[k]] = static_cast<std::uint8_t>(k);
  return local;
}

// A model's square of log P(b | a) by local numbers: the back-off in every cell, then the value
// of each pair seen at its cell.
template <std::size_t kWidth, std::size_t kPairs>
constexpr std::array<float, kWidth * kWidth> NextSquare(const float (&backoff)[kWidth],
                                                        const float (&context)[kWidth],
                                                        const std::uint16_t (&cells)[kPairs],
                                                        const float (&values)[kPairs]) {
  std::array<float, kWidth * kWidth> next{};
  for (std::size_t a = 0; a < kWidth; ++a) {
    for (std::size_t b = 0; b < kWidth; ++b) next[kWidth * a + b] = backoff[b] - context[a];
  }
  for (std::size_t k = 0; k < kPairs; ++k) next[cells[k]] = values[k];
  return next;
}

template <std::size_t kTokens, std::size_t kWidth, std::size_t kLetters>
constexpr LanguageModel Model(std::string_view code, const std::array<std::uint8_t, kTokens>& local,
                              const float (&unigram)[kWidth], const float (&backoff)[kWidth],
                              const float (&context)[kWidth],
                              const std::array<float, kWidth * kWidth>& next,
                              const LetterShare (&letters)[kLetters]) {
  return {code,
          local.data(),
          kWidth,
          next.data(),
          {unigram, local.data()},
          {backoff, local.data()},
          {context, local.data()},
          letters};
}

#include "detect/language_data.inc"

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
    if (lower < 0x80 && codePoint >= 0x80) return codePoint;
    // Letters with two spellings in use are one token, as tools/gen_detect_models.py counts
    // them: s and t with a comma below or a cedilla, the Persian yeh and keheh or the Arabic.
    switch (lower) {
      case U'\u0219':
        return U'\u015F';
      case U'\u021B':
        return U'\u0163';
      case U'\u06CC':
        return U'\u064A';
      case U'\u06A9':
        return U'\u0643';
      default:
        return lower;
    }
  }
  // A middle dot joins words (Catalan l·l) or parts of them: a separator, as the models count it.
  if (codePoint < 0x80 || (u_isUWhiteSpace(c) && codePoint != 0xA0) || codePoint == 0xB7)
    return U' ';
  return codePoint;
}

std::uint16_t TokenId(char32_t token) {
  const auto found =
      std::lower_bound(std::begin(kTokenNumbers), std::end(kTokenNumbers), token,
                       [](const TokenNumber& row, char32_t key) { return row.codePoint < key; });
  return found != std::end(kTokenNumbers) && found->codePoint == token ? found->number : 0;
}

size_t TokenCount() {
  return kTokenCount;
}

std::span<const LanguageModel> LanguageModels() {
  return kModels;
}

}  // namespace veltorin::detect
