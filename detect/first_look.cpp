// The first look at a file's bytes: whether they are 8-bit text at all (binary, UTF-16 and UTF-32
// are not), ASCII, UTF-8, or UTF-8 with a few stray 8-bit bytes (mixed).

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "detect/statistics.hpp"

namespace veltorin::detect {
namespace {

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
}  // namespace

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

namespace {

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

// A verdict on bytes that are not 8-bit text.
CharsetVerdict NotText(CharsetVerdict::How how, std::string charset, std::string format = {}) {
  CharsetVerdict verdict = MakeVerdict(std::move(charset), how, 100, "");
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
      return units > 0 && 16 * top >= kUtf32TopNulIn16 * units &&
             kUtf32NextNulShare * next >= units && kUtf32LowestNulShare * lowest <= units;
    };
    if (utf32(n[3], n[2], n[0])) return NotText(How::Utf32, "UTF-32LE");
    if (utf32(n[0], n[1], n[3])) return NotText(How::Utf32, "UTF-32BE");
    // UTF-16 has it as the high byte of ASCII and Latin-1 characters, seldom as the low one.
    const size_t pairs = bytes.size() / 2;
    auto utf16 = [pairs](size_t high, size_t low) {
      return kUtf16NulShare * high >= pairs && kUtf16OtherNulShare * low <= high;
    };
    if (utf16(n[1] + n[3], n[0] + n[2])) return NotText(How::Utf16, "UTF-16LE");
    if (utf16(n[0] + n[2], n[1] + n[3])) return NotText(How::Utf16, "UTF-16BE");
    return NotText(How::Binary, "");
  }
  if (census.control > 0 && census.control * kControlShare >= bytes.size())
    return NotText(How::Binary, "");
  return std::nullopt;
}

}  // namespace

CharsetVerdict MakeVerdict(std::string charset, CharsetVerdict::How how, int confidence,
                           std::string bestGuess) {
  CharsetVerdict verdict;
  verdict.charset = std::move(charset);
  verdict.how = how;
  verdict.confidence = confidence;
  verdict.bestGuess = std::move(bestGuess);
  return verdict;
}

std::optional<CharsetVerdict> VerdictOfBytes(std::string_view bytes, const ByteCensus& census) {
  using How = CharsetVerdict::How;
  if (std::optional<CharsetVerdict> notText = NotEightBitText(bytes, census)) return notText;
  if ((census.present[0] | census.present[1]) == 0)
    return MakeVerdict("ASCII", How::Ascii, 100, "ASCII");
  const Utf8Tally utf8 = TallyUtf8(bytes, census);
  if (utf8.characters > 0 && utf8.stray == 0) return MakeVerdict("UTF-8", How::Utf8, 100, "UTF-8");
  // Valid UTF-8 but for a few bytes: at least as many characters as stray bytes. (An 8-bit page
  // makes a character by chance now and then: Thai ones, the most, one for every 2.5 stray bytes.)
  if (utf8.stray > 0 && utf8.characters >= utf8.stray) {
    CharsetVerdict mixed = NotText(How::Mixed, "UTF-8");
    mixed.strayBytes = utf8.stray;
    return mixed;
  }
  return std::nullopt;
}

}  // namespace veltorin::detect
