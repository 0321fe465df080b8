// The verdict: whether the file is 8-bit text at all, ASCII and UTF-8, then the page's label, then
// letter statistics.

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "detect/charset_detect.hpp"
#include "detect/detect_internal.hpp"

namespace veltorin::detect {
namespace {

// A file is binary when one in kControlShare of its bytes or more are control bytes (TAB, LF, VT,
// FF, CR and ESC are not): a page seldom has one, random bytes one in ten.
constexpr size_t kControlShare = 64;
// UTF-16 without a byte order mark: NUL in at least one character in kUtf16NulShare (random
// bytes have it in one in 256, text in each of its ASCII characters).
constexpr size_t kUtf16NulShare = 8;
// Statistics look at this much of a file.
constexpr size_t kScanLimit = 256 * 1024;
// ... and after this many high bytes, count only byte values seen fewer than kFewTimes.
constexpr int kEnoughHighBytes = 64;
constexpr int kFewTimes = 1;
// Pairs of plain ASCII units counted for the page's language.
constexpr int kAsciiPairs = 1024;
// ICU's detector reads at most this much of the words around high bytes.
constexpr size_t kIcuText = 512;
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

// The first byte from `from` on that is 0x80 or above (or the end), 16 bytes at a time where the
// processor has SSE2, else eight.
size_t NextHighByte(std::string_view s, size_t from) {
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

// A byte below 0x20 as the census counts it: 1 a control byte, 2 NUL, 0 white space (TAB, LF, VT,
// FF, CR) or ESC (which ISO-2022 text has).
constexpr std::array<std::uint8_t, 32> kLowByteKind = [] {
  std::array<std::uint8_t, 32> kind{};
  kind.fill(1);
  kind[0] = 2;
  for (const int b : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1B}) kind[static_cast<size_t>(b)] = 0;
  return kind;
}();

// Takes the census of `bytes`: 64 bytes at a time where the processor has SSE2, else eight. A
// block without a high byte, or without a byte below 0x20 but white space, passes that half in
// one test.
ByteCensus TakeCensus(std::string_view bytes) {
  ByteCensus census;
  std::uint64_t low = 0, high = 0;  // the high bytes' marks, kept in registers
  auto mark = [&](unsigned char b) {
    const std::uint64_t bit = std::uint64_t{1} << (b & 63u);
    const std::uint64_t upper = 0 - static_cast<std::uint64_t>((b >> 6) & 1u);
    high |= bit & upper;
    low |= bit & ~upper;
  };
  auto isLeadByte = [](unsigned char b) {
    return static_cast<unsigned char>(b - 0xC2) <= 0xF4 - 0xC2;
  };
  bool afterLead = false;  // the byte before is a lead byte
  // A byte as the loops after the blocks take it.
  auto take = [&](size_t at, unsigned char b) {
    census.starts += afterLead && (b & 0xC0) == 0x80 ? 1 : 0;
    afterLead = isLeadByte(b);
    if (b >= 0x80) {
      mark(b);
    } else if (b < 0x20) {
      const std::uint8_t kind = kLowByteKind[b];
      census.nuls[at & 3] += kind >> 1;
      census.control += kind & 1u;
    }
  };
  const char* data = bytes.data();
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i upTo1F = _mm_set1_epi8(0x1F);
  const __m128i zero = _mm_setzero_si128();
  auto maskOf = [](__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
    auto bits = [](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
    };
    return bits(m0) | bits(m1) << 16 | bits(m2) << 32 | bits(m3) << 48;
  };
  auto isLow = [&](__m128i v) { return _mm_cmpeq_epi8(_mm_min_epu8(v, upTo1F), v); };
  // Below 0x20 but not white space (0x09-0x0D): 0x00-0x08 and 0x0E-0x1F.
  const __m128i upTo08 = _mm_set1_epi8(0x08), upTo11 = _mm_set1_epi8(0x11);
  const __m128i from0E = _mm_set1_epi8(0x0E);
  auto isOdd = [&](__m128i v) {
    const __m128i shifted = _mm_sub_epi8(v, from0E);
    return _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, upTo08), v),
                        _mm_cmpeq_epi8(_mm_min_epu8(shifted, upTo11), shifted));
  };
  // As signed bytes, trail bytes are below -64 (0xC0), lead bytes above -63 (0xC1) and below -11
  // (0xF5).
  auto isTrail = [](__m128i v) { return _mm_cmplt_epi8(v, _mm_set1_epi8(-64)); };
  auto isLead = [](__m128i v) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(-11)));
  };
  std::uint64_t leadBefore = 0;  // bit 0: the last byte of the block before is a lead byte
  for (; at + 64 <= bytes.size(); at += 64) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 32));
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 48));
    // Most blocks have no byte below 0x20 but white space: one test for the four.
    const __m128i odd =
        _mm_or_si128(_mm_or_si128(isOdd(v0), isOdd(v1)), _mm_or_si128(isOdd(v2), isOdd(v3)));
    if (_mm_movemask_epi8(odd) != 0) {
      const std::uint64_t nul = maskOf(_mm_cmpeq_epi8(v0, zero), _mm_cmpeq_epi8(v1, zero),
                                       _mm_cmpeq_epi8(v2, zero), _mm_cmpeq_epi8(v3, zero));
      if (nul != 0) {
        for (size_t k = 0; k < 4; ++k)
          census.nuls[k] += static_cast<size_t>(std::popcount(nul & (0x1111111111111111ULL << k)));
      }
      for (std::uint64_t rest = maskOf(isLow(v0), isLow(v1), isLow(v2), isLow(v3)) & ~nul;
           rest != 0; rest &= rest - 1) {
        const auto b =
            static_cast<unsigned char>(data[at + static_cast<size_t>(std::countr_zero(rest))]);
        census.control += kLowByteKind[b] & 1u;
      }
    }
    // Most blocks of a page have no high byte: one test for the four.
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3))) == 0) {
      leadBefore = 0;
      continue;
    }
    // A lead byte with a trail byte after it: the trail bytes shifted back by one byte, across
    // the vectors' edges (the block's last byte is looked at with the next block's first).
    const __m128i t0 = isTrail(v0), t1 = isTrail(v1), t2 = isTrail(v2), t3 = isTrail(v3);
    const __m128i l3 = isLead(v3);
    auto startsIn = [](__m128i lead, __m128i trail, __m128i trailAfter) {
      return _mm_and_si128(lead,
                           _mm_or_si128(_mm_srli_si128(trail, 1), _mm_slli_si128(trailAfter, 15)));
    };
    const __m128i s0 = startsIn(isLead(v0), t0, t1), s1 = startsIn(isLead(v1), t1, t2);
    const __m128i s2 = startsIn(isLead(v2), t2, t3), s3 = startsIn(l3, t3, zero);
    census.starts += leadBefore & (static_cast<unsigned>(_mm_movemask_epi8(t0)) & 1u);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(s0, s1), _mm_or_si128(s2, s3))) != 0)
      census.starts += static_cast<size_t>(std::popcount(maskOf(s0, s1, s2, s3)));
    leadBefore = static_cast<unsigned>(_mm_movemask_epi8(l3)) >> 15;
    for (std::uint64_t mask = maskOf(v0, v1, v2, v3); mask != 0; mask &= mask - 1)
      mark(static_cast<unsigned char>(data[at + static_cast<size_t>(std::countr_zero(mask))]));
  }
  afterLead = leadBefore != 0;
#endif
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + at, 8);
    // A high byte, or one below 0x20 (its high bit set by the subtraction, and clear before it).
    if (((word | ((word - 0x2020202020202020ULL) & ~word)) & kHighBits) != 0) {
      for (size_t k = 0; k < 8; ++k) take(at + k, static_cast<unsigned char>(data[at + k]));
    } else {
      afterLead = false;
    }
  }
  for (; at < bytes.size(); ++at) take(at, static_cast<unsigned char>(data[at]));
  census.present[0] = low;
  census.present[1] = high;
  return census;
}

// A file's UTF-8 characters of more than one byte, and its high bytes outside them (a character
// cut off by the end is neither).
struct Utf8Tally {
  size_t characters = 0;
  size_t stray = 0;
};

// Reads the characters of `bytes` from one high byte to the next, ICU's U8_NEXT telling a
// character from the longest start of one that is not. Leaves off once the file can be neither
// UTF-8 nor mixed: when its stray bytes outnumber its characters with all that the places still
// to come where a character can start (the census's starts) could make. An 8-bit page has few
// such places as a rule, and is read as far as its first few stray bytes.
Utf8Tally TallyUtf8(std::string_view bytes, const ByteCensus& census) {
  Utf8Tally tally;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  size_t starts = census.starts;  // those from `i` on
  for (size_t i = NextHighByte(bytes, 0); i < size;) {
    const size_t from = i;
    UChar32 c;
    U8_NEXT(data, i, size, c);
    // Of the places passed, only the first can be a start: the rest are trail bytes.
    if (U8_IS_LEAD(data[from]) && from + 1 < size && U8_IS_TRAIL(data[from + 1])) --starts;
    if (c >= 0) {
      ++tally.characters;
    } else if (i < size || !U8_IS_LEAD(data[from])) {
      tally.stray += i - from;
      if (tally.characters + starts < tally.stray) break;
    }
    // In text of other scripts the next byte is often high too.
    if (i < size && data[i] < 0x80) i = NextHighByte(bytes, i);
  }
  return tally;
}

// Formats that a file can be told by from its first bytes: those whose start need not hold a NUL
// or control byte, and some common beside web pages.
struct Signature {
  std::string_view start;
  const char* format;
};
constexpr Signature kSignatures[] = {
    {"\x1F\x8B", "gzip"},
    {"\x28\xB5\x2F\xFD", "zstd"},
    {"\xFD\x37\x7A\x58\x5A", "xz"},  // FD "7zXZ"
    {"7z\xBC\xAF\x27\x1C", "7z"},
    {"PK\x03\x04", "ZIP"},
    {"PK\x05\x06", "ZIP"},
    {"Rar!\x1A\x07", "RAR"},
    {"\x89PNG\r\n\x1A\n", "PNG"},
    {"GIF87a", "GIF"},
    {"GIF89a", "GIF"},
    {"\xFF\xD8\xFF", "JPEG"},
    {"%PDF-", "PDF"},
    {"\x7F\x45\x4C\x46", "ELF"},  // 7F "ELF"
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "OLE"},
};

CharsetVerdict Verdict(std::string charset, CharsetVerdict::How how, int confidence,
                       std::string bestGuess) {
  CharsetVerdict verdict;
  verdict.charset = std::move(charset);
  verdict.how = how;
  verdict.confidence = confidence;
  verdict.bestGuess = std::move(bestGuess);
  return verdict;
}

// A verdict on bytes that are not 8-bit text.
CharsetVerdict NotText(CharsetVerdict::How how, std::string charset, std::string format = {}) {
  CharsetVerdict verdict = Verdict(std::move(charset), how, 100, "");
  verdict.format = std::move(format);
  return verdict;
}

// The evidence that a file is not 8-bit text, in the order it is looked at: a format's signature;
// a byte order mark of UTF-16 or UTF-32 (found by ICU); NUL bytes, which no text has, where UTF-32
// or UTF-16 put them (the high bytes of characters that need fewer) or elsewhere; more control
// bytes than a page has.
std::optional<CharsetVerdict> NotEightBitText(std::string_view bytes, const ByteCensus& census) {
  using How = CharsetVerdict::How;
  for (const Signature& signature : kSignatures) {
    if (bytes.starts_with(signature.start)) return NotText(How::Binary, "", signature.format);
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t markLength = 0;
  const char* mark = ucnv_detectUnicodeSignature(
      bytes.data(), static_cast<int32_t>(std::min<size_t>(bytes.size(), 4)), &markLength, &status);
  if (U_SUCCESS(status) && mark != nullptr) {
    const std::string_view name = mark;
    if (name.starts_with("UTF-16")) return NotText(How::Utf16, std::string(name));
    if (name.starts_with("UTF-32")) return NotText(How::Utf32, std::string(name));
  }
  const auto& n = census.nuls;
  if (n[0] + n[1] + n[2] + n[3] > 0) {
    // UTF-32 has NUL as the top byte of every character and as the next one of nearly all,
    // seldom as the lowest.
    const size_t units = bytes.size() / 4;
    auto utf32 = [units](size_t top, size_t next, size_t lowest) {
      return units > 0 && 16 * top >= 15 * units && 2 * next >= units && 16 * lowest <= units;
    };
    if (utf32(n[3], n[2], n[0])) return NotText(How::Utf32, "UTF-32LE");
    if (utf32(n[0], n[1], n[3])) return NotText(How::Utf32, "UTF-32BE");
    // UTF-16 has it as the high byte of ASCII and Latin-1 characters, seldom as the low one.
    const size_t pairs = bytes.size() / 2;
    auto utf16 = [pairs](size_t high, size_t low) {
      return kUtf16NulShare * high >= pairs && 16 * low <= high;
    };
    if (utf16(n[1] + n[3], n[0] + n[2])) return NotText(How::Utf16, "UTF-16LE");
    if (utf16(n[0] + n[2], n[1] + n[3])) return NotText(How::Utf16, "UTF-16BE");
    return NotText(How::Binary, "");
  }
  if (census.control > 0 && census.control * kControlShare >= bytes.size())
    return NotText(How::Binary, "");
  return std::nullopt;
}

constexpr int AsciiIndex(std::uint32_t unit) {
  return unit == ' ' ? 0 : (unit | 0x20) - 'a' + 1;
}
constexpr bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A byte's ASCII unit index (0 a separator, 1-26 a letter), or -1 for a byte the scan must look at
// more closely: '<', '&' and the high bytes.
constexpr std::array<std::int8_t, 256> kPlainAsciiIndex = [] {
  std::array<std::int8_t, 256> out{};
  for (int b = 0; b < 256; ++b) {
    if (b >= 0x80 || b == '<' || b == '&')
      out[static_cast<size_t>(b)] = -1;
    else if (IsAsciiLetter(static_cast<char>(b)))
      out[static_cast<size_t>(b)] =
          static_cast<std::int8_t>(AsciiIndex(static_cast<std::uint32_t>(b)));
  }
  return out;
}();

// Rows of every language's values are this wide: the languages, padded to whole blocks that
// AddRows sums in registers.
constexpr size_t kRowBlock = 16;
size_t RowWidth() {
  static const size_t width = [] {
    const size_t languages = LanguageModels().size();
    // AddRows names the blocks it sums by the bits of a word.
    if (languages > 64 * kRowBlock) throw std::length_error("too many letter models");
    return (languages + kRowBlock - 1) / kRowBlock * kRowBlock;
  }();
  return width;
}

// Every language's log P(b | a) for the pairs of ASCII units, at RowWidth() * (27 * a + b) +
// model.
const std::vector<float>& AsciiNextByPair() {
  static const std::vector<float> table = [] {
    const std::span<const LanguageModel> models = LanguageModels();
    std::vector<float> out(27 * 27 * RowWidth());
    auto token = [](size_t index) {
      return TokenId(index == 0 ? U' ' : static_cast<char32_t>(U'a' + index - 1));
    };
    for (size_t m = 0; m < models.size(); ++m) {
      for (size_t pair = 0; pair < 27 * 27; ++pair) {
        out[RowWidth() * pair + m] =
            static_cast<float>(models[m].LogNext(token(pair / 27), token(pair % 27)));
      }
    }
    return out;
  }();
  return table;
}

// Every language's log P(token), at RowWidth() * token + model: the letters of a page read a few
// short rows, shared by every table that reads a byte as the same letter.
const std::vector<float>& LogUnigramByToken() {
  static const std::vector<float> table = [] {
    const std::span<const LanguageModel> models = LanguageModels();
    const size_t tokens = TokenCount() + 1;
    std::vector<float> out(tokens * RowWidth());
    for (size_t m = 0; m < models.size(); ++m) {
      for (size_t token = 0; token < tokens; ++token)
        out[RowWidth() * token + m] = models[m].logUnigram[static_cast<std::uint16_t>(token)];
    }
    return out;
  }();
  return table;
}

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

// Sets `sums` (RowWidth() of them) to the sum of count[i] times row rowOf(i) of `rows`, for
// each i in order, in the blocks of kRowBlock sums whose bits `blocks` has (the others 0). A block
// of sums at a time stays in registers over all the rows.
template <size_t N, typename RowOf>
void AddRows(std::vector<float>& sums, const float* __restrict rows, const SparseCounts<N>& times,
             RowOf rowOf, std::uint64_t blocks = ~std::uint64_t{0}) {
  const size_t width = RowWidth();
  sums.assign(width, 0.0f);
  thread_local std::vector<std::pair<float, const float*>> weighted;
  weighted.clear();
  times.ForEach([&](size_t i, int count) {
    weighted.emplace_back(static_cast<float>(count), rows + width * rowOf(i));
  });
  // Four vectors of four sums, spelled out: left to the optimiser, the loop was vectorised well
  // in one caller and not in the other.
  using Floats4 = float __attribute__((vector_size(16)));
  static_assert(kRowBlock == 16);
  auto load = [](const float* at) {
    Floats4 v;
    std::memcpy(&v, at, sizeof v);
    return v;
  };
  for (size_t column = 0; column < width; column += kRowBlock) {
    if ((blocks >> (column / kRowBlock) & 1) == 0) continue;
    Floats4 s0{}, s1{}, s2{}, s3{};
    for (const auto& [weight, row] : weighted) {
      const float* at = row + column;
      s0 += weight * load(at);
      s1 += weight * load(at + 4);
      s2 += weight * load(at + 8);
      s3 += weight * load(at + 12);
    }
    float* out = sums.data() + column;
    std::memcpy(out, &s0, sizeof s0);
    std::memcpy(out + 4, &s1, sizeof s1);
    std::memcpy(out + 8, &s2, sizeof s2);
    std::memcpy(out + 12, &s3, sizeof s3);
  }
}

// A reading's penalty counts for a pair of units, by the case and script flags of each (a << 4 |
// b): a lower-case letter before a capital one in the low half, a letter of another script beside
// an ASCII one in the high half.
constexpr std::uint32_t kPenaltyFlags = kUnitLower | kUnitUpper | kUnitLatin | kUnitNonLatin;
static_assert(kPenaltyFlags < 16);
constexpr std::array<std::uint64_t, 256> kPairPenalty = [] {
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

// Sorts pair keys (a << 16) | b in two counting passes, on the low byte of b and then of a: a page
// has hundreds of keys, which a comparison sort takes longer over. A unit's low byte keeps the
// units' order, the ASCII ones below 0x80 and 0x100 + a high byte above.
void SortPairKeys(std::vector<std::uint32_t>& keys, std::vector<std::uint32_t>& buffer) {
  constexpr unsigned kDigits = 0x100;
  buffer.resize(keys.size());
  auto pass = [](const std::vector<std::uint32_t>& from, std::vector<std::uint32_t>& to,
                 unsigned shift) {
    std::array<std::uint32_t, kDigits> start{};
    for (const std::uint32_t key : from) ++start[(key >> shift) & (kDigits - 1)];
    std::uint32_t total = 0;
    for (std::uint32_t& slot : start) total += std::exchange(slot, total);
    for (const std::uint32_t key : from) to[start[(key >> shift) & (kDigits - 1)]++] = key;
  };
  pass(keys, buffer, 0);
  pass(buffer, keys, 16);
}

struct UnitPair {
  std::uint32_t a, b;  // units as ScanPairs makes them
  int count;
};

// A pair as the passes over a table's part bounds take it: its cell, and its penalties in the
// cells' quarters, both times its count.
struct PartStep {
  std::uint32_t cell;
  int count;
  std::int64_t penalty;
};

// Buffers a verdict reuses, one set a thread.
struct Scratch {
  std::vector<std::uint32_t> keys;
  std::vector<std::uint32_t> sortBuffer;
  std::vector<UnitPair> pairs;
  std::vector<PartStep> partSteps;
  std::vector<size_t> order;         // readings in the order they are scored
  std::vector<std::int64_t> likely;  // by reading: the best of its tables' bounds, unpenalised
  std::vector<float> pageLanguage;   // by language
  std::vector<std::uint64_t> languageBits;  // each group's languages, a bit a model
  std::vector<float> letterScore;           // by language
  std::vector<int> spoken;                  // a reading's languages
};

Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

// The pairs of neighbouring units (ASCII letter, separator ' ', or 0x100 + high byte) that touch a
// high byte, one key (a << 16) | b per occurrence; markup and entities count as separators.
// `ascii` gets the pairs of ASCII units, at 27 * a + b (0 a separator, 1-26 a letter), up to
// kAsciiPairs of them; past those, the scan jumps from one high byte of the text to the next, and
// it stops once no pair is left to count: every one of the file's `highValues` different high
// bytes seen often enough. Either half can be left out: without kAscii the scan jumps from the
// start, and without kKeys it stops once the ASCII pairs are counted; the other half is the same.
template <bool kKeys, bool kAscii>
void ScanPairs(std::string_view bytes, bool skipMarkup, size_t highValues,
               std::vector<std::uint32_t>& keys, SparseCounts<27 * 27>& ascii) {
  if constexpr (kKeys) keys.clear();
  if constexpr (kAscii) ascii.Clear();
  std::uint32_t previous = ' ';
  bool previousCounted = false;
  int high = 0;
  int asciiLeft = kAscii ? kAsciiPairs : 0;
  std::array<int, 128> seen{};
  size_t valuesSeenEnough = 0;
  auto push = [&](std::uint32_t unit) {
    if (unit == ' ' && previous == ' ') return;
    bool counted = false;
    if (unit >= 0x100) {
      counted = high < kEnoughHighBytes || seen[unit - 0x180] < kFewTimes;
      if (++seen[unit - 0x180] == kFewTimes) ++valuesSeenEnough;
      ++high;
    }
    if (counted || previousCounted) {
      if constexpr (kKeys) keys.push_back((previous << 16) | unit);
    } else if (unit < 0x100 && previous < 0x100 && asciiLeft > 0) {
      --asciiLeft;
      ascii.Add(static_cast<size_t>(27 * AsciiIndex(previous) + AsciiIndex(unit)), 1);
    }
    previous = unit;
    previousCounted = counted;
  };
  const size_t end = std::min(bytes.size(), kScanLimit);
  auto opensTag = [&](size_t at) {
    return skipMarkup && bytes[at] == '<' && at + 1 < end &&
           (IsAsciiLetter(bytes[at + 1]) || bytes[at + 1] == '/' || bytes[at + 1] == '!' ||
            bytes[at + 1] == '?');
  };
  for (size_t i = 0; i < end; ++i) {
    if constexpr (!kKeys) {
      if (asciiLeft <= 0) return;
    }
    if (asciiLeft <= 0 && !previousCounted) {
      // No high byte to come can be counted, nor the unit after it.
      if (high >= kEnoughHighBytes && valuesSeenEnough == highValues) break;
      // Only the next high byte of the text matters now, and the unit just before it: the ASCII
      // up to it holds no pair to count. It is inside a tag when a tag opens after the last '>'
      // before it (the scan is outside markup here).
      const size_t j = std::min(NextHighByte(bytes.substr(0, end), i), end);
      const void* lastClose = ::memrchr(bytes.data() + i, '>', j - i);
      size_t from =
          lastClose == nullptr
              ? i
              : static_cast<size_t>(static_cast<const char*>(lastClose) - bytes.data()) + 1;
      bool inTag = false;
      while (skipMarkup && !inTag && from < j) {
        const void* open = std::memchr(bytes.data() + from, '<', j - from);
        if (open == nullptr) break;
        const auto at = static_cast<size_t>(static_cast<const char*>(open) - bytes.data());
        inTag = opensTag(at);
        from = at + 1;
      }
      if (inTag) {
        // The tag ends at the first '>' after the high byte, as the scan below would find it.
        const size_t close = bytes.find('>', j);
        i = close == std::string_view::npos ? end : close;
        push(' ');
        continue;
      }
      if (j > i) {
        const char last = bytes[j - 1];
        previous = IsAsciiLetter(last) ? static_cast<unsigned char>(last) : ' ';
        i = j;
        if (i >= end) break;
      }
    }
    if (previous < 0x100 && asciiLeft > 0) {
      // Plain text after an ASCII unit while ASCII pairs are counted: only the count changes.
      int previousIndex = AsciiIndex(previous);
      const size_t from = i;
      for (; i < end && asciiLeft > 0; ++i) {
        const int index = kPlainAsciiIndex[static_cast<unsigned char>(bytes[i])];
        if (index < 0) break;
        if ((index | previousIndex) == 0) continue;
        --asciiLeft;
        ascii.Add(static_cast<size_t>(27 * previousIndex + index), 1);
        previousIndex = index;
      }
      // The last unit read is a letter when its index is not 0 (a skipped unit is a second space).
      if (i > from) previous = previousIndex == 0 ? ' ' : static_cast<unsigned char>(bytes[i - 1]);
      if (i >= end) break;
    }
    const char c = bytes[i];
    const auto b = static_cast<unsigned char>(c);
    if (opensTag(i)) {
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
}

// One reading of the file's pairs: its penalties, and the languages to score it in, the one its
// letters suit best first, then the likeliest by the page's ASCII words.
struct ScoredReading {
  double penalty = 0;
  std::array<int, kLeaders> leaders{};
  size_t leaderCount = 0;
  const std::array<std::uint32_t, 256>* units = nullptr;  // its table's packed readings
  bool read = false;                                      // penalty known
  bool firstRanked = false;                               // first leader known
  bool ranked = false;                                    // leaders known
};

// ICU's detector's first choice among the tables that fit, with its confidence.
std::pair<int, int> IcuChoice(std::string_view bytes, const CharsetCatalog& catalog,
                              const std::vector<char>& fits) {
  // Opening a detector costs more than most pages take to detect: one a thread, kept.
  thread_local const std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector = [] {
    UErrorCode openStatus = U_ZERO_ERROR;
    UCharsetDetector* opened = ucsdet_open(&openStatus);
    if (U_FAILURE(openStatus)) opened = nullptr;
    if (opened != nullptr) ucsdet_enableInputFilter(opened, true);
    return std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)>(opened, ucsdet_close);
  }();
  if (!detector) return {-1, 0};
  UErrorCode status = U_ZERO_ERROR;
  // The detector's cost grows with its text, and only the words with high bytes tell the
  // readings apart: it is given those, up to kIcuText bytes.
  thread_local std::string words;
  words.clear();
  size_t wordEnd = 0;
  auto inWord = [&](size_t i) {
    return static_cast<unsigned char>(bytes[i]) >= 0x80 || IsAsciiLetter(bytes[i]);
  };
  const size_t end = std::min(bytes.size(), kScanLimit);
  for (size_t i = NextHighByte(bytes, 0); i < end && words.size() < kIcuText;
       i = NextHighByte(bytes, std::max(i + 1, wordEnd))) {
    size_t from = i;
    while (from > wordEnd && inWord(from - 1)) --from;
    wordEnd = i;
    while (wordEnd < end && inWord(wordEnd)) ++wordEnd;
    words.append(bytes.substr(from, wordEnd - from));
    words += ' ';
  }
  ucsdet_setText(detector.get(), words.data(), static_cast<int32_t>(words.size()), &status);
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

struct Statistics {
  int best = -1;              // table index
  double lead = 0;            // nats over the best table that reads the page differently
  bool alone = false;         // no table reads it differently
  bool labelStands = false;   // no reading scores far enough above the declared table's
  size_t pairs = 0;           // pairs of units that touch a high byte
  std::vector<double> score;  // by table index, for tables that fit
  std::vector<int> group;     // tables reading the page alike share a group
};

// `mustScore`: a table (the declared one) to score in full however it fares on letters alone.
Statistics RunStatistics(std::string_view bytes, const CharsetCatalog& catalog,
                         const std::vector<char>& fits, const std::uint64_t present[2],
                         size_t fileCount, int mustScore) {
  Statistics stats;
  Scratch& scratch = ThreadScratch();
  const auto& charsets = catalog.Charsets();
  const PreparedCatalog& prepared = Prepared(catalog);
  SparseCounts<27 * 27> ascii;
  // A label to check seldom needs the page's ASCII words (below): they are counted if it does.
  bool skipMarkup = true;
  const bool asciiCounted = mustScore < 0;
  auto scan = [&] {
    if (asciiCounted) {
      ScanPairs<true, true>(bytes, skipMarkup, fileCount, scratch.keys, ascii);
    } else {
      ScanPairs<true, false>(bytes, skipMarkup, fileCount, scratch.keys, ascii);
    }
  };
  scan();
  if (scratch.keys.empty()) {
    skipMarkup = false;
    scan();
  }
  std::vector<UnitPair>& pairs = scratch.pairs;
  pairs.clear();
  SortPairKeys(scratch.keys, scratch.sortBuffer);
  for (const std::uint32_t key : scratch.keys) {
    if (!pairs.empty() && ((pairs.back().a << 16) | pairs.back().b) == key) {
      ++pairs.back().count;
    } else {
      pairs.push_back({key >> 16, key & 0xFFFF, 1});
    }
  }
  stats.pairs = scratch.keys.size();

  // Which languages the page's plain ASCII words look like, whatever its high bytes are: each
  // pair seen adds its row of every language's log P(b | a).
  const std::span<const LanguageModel> models = LanguageModels();
  const std::vector<float>& asciiNext = AsciiNextByPair();
  // Summed when a reading's languages after its first one are first wanted.
  bool pageLanguageKnown = false;
  auto pageLanguage = [&](int m) { return scratch.pageLanguage[static_cast<size_t>(m)]; };

  // Tables that read every byte of the file alike form one group, scored once with the
  // languages of all its tables.
  stats.score.assign(charsets.size(), -1e300);
  stats.group.assign(charsets.size(), -1);
  const size_t words = (models.size() + 63) / 64;
  std::vector<int> groupTable;
  scratch.languageBits.clear();
  for (size_t t = 0; t < charsets.size(); ++t) {
    if (!fits[t]) continue;
    int group = -1;
    for (size_t g = 0; g < groupTable.size() && group < 0; ++g) {
      const auto& differ =
          prepared.differ[charsets.size() * t + static_cast<size_t>(groupTable[g])];
      if (((differ[0] & present[0]) | (differ[1] & present[1])) == 0) group = static_cast<int>(g);
    }
    if (group < 0) {
      group = static_cast<int>(groupTable.size());
      groupTable.push_back(static_cast<int>(t));
      scratch.languageBits.resize(scratch.languageBits.size() + words, 0);
    }
    stats.group[t] = group;
    std::uint64_t* bits = &scratch.languageBits[static_cast<size_t>(group) * words];
    for (size_t w = 0; w < words; ++w) bits[w] |= prepared.tables[t].languages[w];
  }
  if (groupTable.empty()) return stats;

  // Each reading is scored on pairs in the language its letters suit best; the readings that
  // come near the best one are scored in their next likeliest languages too.
  std::vector<ScoredReading> readings(groupTable.size());
  // Each high byte as often as it is the second unit of a pair, whichever the reading.
  SparseCounts<128> occurrences;
  for (const UnitPair& p : pairs) {
    if (p.b >= 0x100) occurrences.Add(p.b - 0x180, p.count);
  }
  // A reading's penalties, from the counts of its pairs' penalties that kPairPenalty adds up.
  auto penaltyOf = [](std::uint64_t tally) {
    return kCaseFlipPenalty * static_cast<double>(tally & 0xFFFFFFFFu) +
           kScriptMixPenalty * static_cast<double>(tally >> 32);
  };
  auto read = [&](size_t g) {
    ScoredReading& reading = readings[g];
    if (reading.read) return;
    reading.read = true;
    reading.units = &prepared.tables[static_cast<size_t>(groupTable[g])].units;
    const auto& units = *reading.units;
    std::uint64_t tally = 0;
    for (const UnitPair& p : pairs)
      tally += PairPenalty(units, p.a, p.b) * static_cast<std::uint64_t>(p.count);
    reading.penalty = penaltyOf(tally);
  };
  // The reading's languages in order: its tables' languages, or every one if they have none.
  auto spokenBy = [&](size_t g) -> const std::vector<int>& {
    LanguagesIn(&scratch.languageBits[g * words], words, models.size(), scratch.spoken);
    return scratch.spoken;
  };
  // A reading's first language, the one its letters suit best ...
  auto rankFirst = [&](size_t g) {
    read(g);
    ScoredReading& reading = readings[g];
    if (reading.firstRanked) return;
    reading.firstRanked = true;
    const auto& units = *reading.units;
    const std::vector<int>& spoken = spokenBy(g);
    // How well the letters of the high bytes (each as often as it is the second unit of a pair)
    // suit each of those languages.
    std::uint64_t blocks = 0;
    for (const int m : spoken) blocks |= std::uint64_t{1} << (static_cast<size_t>(m) / kRowBlock);
    std::vector<float>& letterScore = scratch.letterScore;
    AddRows(
        letterScore, LogUnigramByToken().data(), occurrences,
        [&units](size_t byte) { return units[0x80 + byte] >> kUnitTokenShift; }, blocks);
    // First the language its letters suit best (the first of equals)...
    double firstScore = 0;
    for (const int m : spoken) {
      const double score = letterScore[static_cast<size_t>(m)] - reading.penalty;
      if (reading.leaderCount == 0 || firstScore < score) {
        firstScore = score;
        reading.leaders[0] = m;
        reading.leaderCount = 1;
      }
    }
  };
  // ... and the others of its leading languages, by the page's ASCII words.
  auto rank = [&](size_t g) {
    rankFirst(g);
    ScoredReading& reading = readings[g];
    if (reading.ranked) return;
    reading.ranked = true;
    if (reading.leaderCount == 0) return;
    if (!pageLanguageKnown) {
      pageLanguageKnown = true;
      if (!asciiCounted) ScanPairs<false, true>(bytes, skipMarkup, fileCount, scratch.keys, ascii);
      AddRows(scratch.pageLanguage, asciiNext.data(), ascii, [](size_t pair) { return pair; });
    }
    const std::vector<int>& spoken = spokenBy(g);
    // ... then the likeliest others by the page's ASCII words (the first of equals).
    for (const int m : spoken) {
      if (m == reading.leaders[0]) continue;
      size_t at = reading.leaderCount;
      while (at > 1 && pageLanguage(m) > pageLanguage(reading.leaders[at - 1])) {
        if (at < kLeaders) reading.leaders[at] = reading.leaders[at - 1];
        --at;
      }
      if (at < kLeaders) {
        reading.leaders[at] = m;
        reading.leaderCount = std::min(reading.leaderCount + 1, kLeaders);
      }
    }
  };
  // How well a reading fits its languages `from` to `to` on letter pairs, in nats.
  const std::uint16_t space = TokenId(TokenFor(U' '));
  // A pair's log-probability in a language.
  auto pairValue = [space](const LanguageModel& model, std::uint32_t pair, std::uint8_t symbol) {
    const auto a = static_cast<std::uint16_t>(pair >> 16);
    const auto b = static_cast<std::uint16_t>(pair & 0xFFFF);
    return WithSignAllowance(model.LogNext(a, b), a, b, symbol, space);
  };
  // A reading's pair as the models see it: its tokens, (a << 16) | b, and its common signs, 1
  // for a and 2 for b.
  auto tokensOf = [](const std::array<std::uint32_t, 256>& units, const UnitPair& p,
                     std::uint8_t& symbol) {
    const std::uint32_t a = units[p.a & 0xFF];
    const std::uint32_t b = units[p.b & 0xFF];
    symbol = SignsOf(a, b);
    return (a >> kUnitTokenShift) << 16 | (b >> kUnitTokenShift);
  };
  // The languages go through the pairs side by side, each summing them in order.
  auto scorePairs = [&](const ScoredReading& reading, size_t from, size_t to) {
    const size_t languages = std::min(to, reading.leaderCount);
    if (from >= languages) return -1e300;
    std::array<const LanguageModel*, kLeaders> model{};
    std::array<double, kLeaders> sum{};
    for (size_t i = from; i < languages; ++i)
      model[i] = &models[static_cast<size_t>(reading.leaders[i])];
    for (const UnitPair& p : pairs) {
      std::uint8_t symbol;
      const std::uint32_t tokens = tokensOf(*reading.units, p, symbol);
      for (size_t i = from; i < languages; ++i)
        sum[i] += p.count * pairValue(*model[i], tokens, symbol);
    }
    double best = -1e300;
    for (size_t i = from; i < languages; ++i) best = std::max(best, sum[i] - reading.penalty);
    return best;
  };

  // Whether a reading, in any of its leading languages, can score `threshold` or more. The
  // languages go through the pairs side by side, so that their look-ups overlap; one leaves
  // once its sum is below the bar (no pair scores above 0).
  auto scoreReaches = [&](const ScoredReading& reading, double threshold) {
    const double bar = threshold + reading.penalty;
    std::array<const LanguageModel*, kLeaders> model{};
    std::array<double, kLeaders> sum{};
    size_t live = reading.leaderCount;
    for (size_t i = 0; i < live; ++i) model[i] = &models[static_cast<size_t>(reading.leaders[i])];
    for (size_t k = 0; k < pairs.size() && live > 0; ++k) {
      std::uint8_t symbol;
      const std::uint32_t tokens = tokensOf(*reading.units, pairs[k], symbol);
      for (size_t i = 0; i < live;) {
        sum[i] += pairs[k].count * pairValue(*model[i], tokens, symbol);
        if (sum[i] < bar) {
          --live;
          model[i] = model[live];
          sum[i] = sum[live];
        } else {
          ++i;
        }
      }
    }
    return live > 0;
  };

  // Whether no language of the group's tables can bring its reading to `bar`: each table's
  // bounds, less the reading's penalties, summed pair by pair, fall below it (no cell is above
  // 0, so a partial sum bounds the whole). A table's bound is a bound for each of its languages,
  // so the reading's leading languages among them are below the bar too; so is a table whose
  // every part of its languages is below by its part's bound (`withParts`: looked at when the
  // whole bound is not). The penalties are counted in the same passes, and kept when one reaches
  // the bar.
  auto boundBelow = [&](size_t g, double bar, bool withParts) {
    constexpr auto kCaseFlip = static_cast<std::int64_t>(kBoundScale * kCaseFlipPenalty);
    constexpr auto kScriptMix = static_cast<std::int64_t>(kBoundScale * kScriptMixPenalty);
    // The sums are whole quarters: below the bar is below its quarters rounded up.
    const auto below =
        static_cast<std::int64_t>(std::clamp(std::ceil(kBoundScale * bar), -0x1p62, 0x1p62));
    const auto& units = prepared.tables[static_cast<size_t>(groupTable[g])].units;
    // A pair's penalties in the cells' quarters.
    auto quarters = [](std::uint64_t penalty) {
      return kCaseFlip * static_cast<std::int64_t>(penalty & 0xFFFFFFFFu) +
             kScriptMix * static_cast<std::int64_t>(penalty >> 32);
    };
    auto wholeBelow = [&](const TableBounds& bounds, std::uint64_t& tally) {
      std::int64_t sum = 0;
      tally = 0;
      for (const UnitPair& p : pairs) {
        const std::uint64_t penalty = PairPenalty(units, p.a, p.b);
        tally += penalty * static_cast<std::uint64_t>(p.count);
        sum += p.count * (bounds.whole[bounds.Cell(p.a, p.b)] - quarters(penalty));
        if (sum < below) return true;
      }
      return false;
    };
    for (size_t t = 0; t < charsets.size(); ++t) {
      if (stats.group[t] != static_cast<int>(g)) continue;
      const TableBounds& bounds = prepared.tables[t].Bounds();
      std::uint64_t tally = 0;
      bool tableBelow = wholeBelow(bounds, tally);
      if (withParts && !tableBelow && !bounds.partLanguages.empty()) {
        // The parts' passes share each pair's cell and penalties, found once.
        std::vector<PartStep>& steps = scratch.partSteps;
        steps.clear();
        for (const UnitPair& p : pairs) {
          steps.push_back({static_cast<std::uint32_t>(bounds.Cell(p.a, p.b)), p.count,
                           p.count * quarters(PairPenalty(units, p.a, p.b))});
        }
        const size_t square = bounds.width * bounds.width;
        auto partBelow = [&](size_t part) {
          const std::int8_t* cells = bounds.parts.data() + square * part;
          std::int64_t sum = 0;
          for (const PartStep& step : steps) {
            sum += step.count * static_cast<std::int64_t>(cells[step.cell]) - step.penalty;
            if (sum < below) return true;
          }
          return false;
        };
        size_t part = 0;
        while (part < bounds.partLanguages.size() && partBelow(part)) ++part;
        tableBelow = part == bounds.partLanguages.size();
      }
      if (!tableBelow) {
        ScoredReading& reading = readings[g];
        reading.read = true;
        reading.units = &units;
        reading.penalty = penaltyOf(tally);
        return false;
      }
    }
    return true;
  };
  // A label is checked first on its own: no other reading can beat the declared one by the
  // margin that overrules it when, pair by pair, the score left reachable falls below that.
  // (No pair scores above 0, so a partial sum bounds the whole.) Only when some reading
  // might is the page scored in full.
  if (mustScore >= 0) {
    const auto declaredGroup = static_cast<size_t>(stats.group[static_cast<size_t>(mustScore)]);
    rankFirst(declaredGroup);
    const ScoredReading& declared = readings[declaredGroup];
    const double margin =
        std::max(kOverruleNats, kOverrulePerPair * static_cast<double>(stats.pairs));
    // The declared reading's score in its first language, raised by its next ones only when a
    // reading reaches the bar that sets: a reading below a lower bar is below the full one.
    double declaredScore = scorePairs(declared, 0, 1);
    size_t declaredScored = 1;
    bool stands = true;
    for (size_t g = 0; g < groupTable.size() && stands; ++g) {
      if (g == declaredGroup) continue;
      // Most readings are below the bar by their tables' bounds alone, unranked.
      if (!pairs.empty() && boundBelow(g, declaredScore + margin, true)) continue;
      rank(g);
      while (stands && scoreReaches(readings[g], declaredScore + margin)) {
        rank(declaredGroup);
        if (declaredScored >= declared.leaderCount) {
          stands = false;
        } else {
          declaredScore =
              std::max(declaredScore, scorePairs(declared, declaredScored, declaredScored + 1));
          ++declaredScored;
        }
      }
    }
    stats.labelStands = stands;
    if (stands) return stats;
  }

  std::vector<double> groupScore(groupTable.size(), -1e300);
  double bestScore = -1e300;
  // Without a label, the likeliest readings by their tables' bounds are scored first: a reading
  // whose bound is below the best score so far by kCloseNats can then neither lead nor come close
  // enough to be scored in more languages, and leaves a verdict so far ahead sure whatever its
  // score, so it is left out. (A label overruled is scored in full: its score is wanted.)
  std::vector<size_t>& order = scratch.order;
  order.resize(groupTable.size());
  for (size_t g = 0; g < order.size(); ++g) order[g] = g;
  // A lead of kCloseNats rounds to full confidence, and ICU's weight cannot close it.
  static_assert(kCloseNats >= 8 * kConfidenceScale && kCloseNats > kAskIcuBelow + kIcuWeight);
  const bool prune = mustScore < 0 && !pairs.empty();
  if (prune) {
    std::vector<std::int64_t>& likely = scratch.likely;
    likely.assign(groupTable.size(), std::numeric_limits<std::int64_t>::min());
    for (size_t t = 0; t < charsets.size(); ++t) {
      if (stats.group[t] < 0) continue;
      const TableBounds& bounds = prepared.tables[t].Bounds();
      std::int64_t sum = 0;
      for (const UnitPair& p : pairs) sum += p.count * bounds.whole[bounds.Cell(p.a, p.b)];
      std::int64_t& most = likely[static_cast<size_t>(stats.group[t])];
      most = std::max(most, sum);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&likely](size_t g, size_t h) { return likely[g] > likely[h]; });
  }
  for (const size_t g : order) {
    // (The parts' bounds seldom leave out a reading here that the whole one keeps.)
    if (prune && bestScore > -1e300 && boundBelow(g, bestScore - kCloseNats, false)) continue;
    rank(g);
    groupScore[g] = scorePairs(readings[g], 0, 2);
    bestScore = std::max(bestScore, groupScore[g]);
  }
  for (size_t g = 0; g < groupTable.size(); ++g) {
    const bool declared =
        mustScore >= 0 && stats.group[static_cast<size_t>(mustScore)] == static_cast<int>(g);
    if (declared || groupScore[g] >= bestScore - kCloseNats) {
      groupScore[g] = std::max(groupScore[g], scorePairs(readings[g], 2, kLeaders));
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
         prepared.tables[t].preference <
             prepared.tables[static_cast<size_t>(stats.best)].preference)) {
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
    case CharsetVerdict::How::Binary:
      return "binary";
    case CharsetVerdict::How::Utf16:
      return "utf-16";
    case CharsetVerdict::How::Utf32:
      return "utf-32";
    case CharsetVerdict::How::Mixed:
      return "mixed";
  }
  return "unsure";
}

CharsetVerdict DetectCharset(std::string_view bytes, std::string_view fileName,
                             const CharsetCatalog& catalog) {
  using How = CharsetVerdict::How;
  const ByteCensus census = TakeCensus(bytes);
  if (std::optional<CharsetVerdict> notText = NotEightBitText(bytes, census)) return *notText;
  if ((census.present[0] | census.present[1]) == 0)
    return Verdict("ASCII", How::Ascii, 100, "ASCII");
  const Utf8Tally utf8 = TallyUtf8(bytes, census);
  if (utf8.characters > 0 && utf8.stray == 0) return Verdict("UTF-8", How::Utf8, 100, "UTF-8");
  // Valid UTF-8 but for a few bytes: at least as many characters as stray bytes. (An 8-bit page
  // makes a character by chance now and then: Thai ones, the most, one for every 2.5 stray bytes.)
  if (utf8.stray > 0 && utf8.characters >= utf8.stray) {
    CharsetVerdict mixed = NotText(How::Mixed, "UTF-8");
    mixed.strayBytes = utf8.stray;
    return mixed;
  }
  const std::uint64_t* present = census.present;
  const bool control = (present[0] & 0xFFFFFFFFu) != 0;  // a byte in 0x80-0x9F
  const auto presentCount =
      static_cast<size_t>(std::popcount(present[0]) + std::popcount(present[1]));

  // A table that lacks a byte of the file cannot have written it; nor can an ISO-8859 table,
  // which has no characters at 0x80-0x9F, have written a file with such a byte.
  const auto& charsets = catalog.Charsets();
  const PreparedCatalog& prepared = Prepared(catalog);
  std::vector<char> fits(charsets.size());
  for (size_t t = 0; t < charsets.size(); ++t) {
    const PreparedTable& table = prepared.tables[t];
    fits[t] = !(control && table.iso) && (present[0] & ~table.has[0]) == 0 &&
              (present[1] & ~table.has[1]) == 0;
  }
  // The page's own label wins unless its table cannot have written the bytes, or reads them
  // far worse than another table does.
  const std::string declaredName = TableForLabel(FindDeclaredLabel(bytes, fileName));
  int declared = -1;
  for (size_t t = 0; t < charsets.size(); ++t) {
    if (charsets[t].name == declaredName && fits[t]) declared = static_cast<int>(t);
  }
  const Statistics stats = RunStatistics(bytes, catalog, fits, present, presentCount, declared);
  if (stats.labelStands) return Verdict(declaredName, How::Declared, 100, declaredName);
  if (stats.best < 0) return Verdict("", How::Unsure, 0, "");
  const std::string& best = charsets[static_cast<size_t>(stats.best)].name;
  if (declared >= 0) {
    const auto d = static_cast<size_t>(declared);
    const auto b = static_cast<size_t>(stats.best);
    const double behind = stats.score[b] - stats.score[d];
    if (stats.group[d] == stats.group[b] || behind < kOverruleNats ||
        behind < kOverrulePerPair * static_cast<double>(stats.pairs)) {
      return Verdict(declaredName, How::Declared, 100, declaredName);
    }
  }
  const int confidence = ConfidenceFor(stats);
  if (confidence < kSureConfidence) return Verdict("", How::Unsure, confidence, best);
  return Verdict(best, How::Statistics, confidence, best);
}

}  // namespace veltorin::detect
