#include "engine/utf8_tally.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

#include "engine/scan.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltorin {
namespace {

// Bytes that can start a character of more than one byte, and those that can continue one.
inline bool IsLead(unsigned char c) {
  return c >= 0xC2 && c <= 0xF4;
}
inline bool IsTrail(unsigned char c) {
  return c >= 0x80 && c <= 0xBF;
}

}  // namespace

std::size_t Utf8CharacterAt(const unsigned char* data, std::size_t at, std::size_t size,
                            bool& cut) {
  const unsigned char* start = data + at;
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(size - at, 4));
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(start, i, length, c);
  if (c >= 0) return static_cast<std::size_t>(i);
  // ICU takes the longest start of a character that is not one: all that is left is such a start.
  cut = i == length && length < 4 && U8_IS_LEAD(start[0]);
  return 0;
}

void Utf8Tally::Feed(const unsigned char* data, std::size_t size) {
  if (bounding_) {
    FeedBounds(data, 0, size);
    return;
  }
  std::size_t i = 0;
  if (carriedSize_ > 0) {
    unsigned char joined[8];
    const std::size_t take = std::min(size, 4 - carriedSize_);
    std::memcpy(joined, carried_, carriedSize_);
    std::memcpy(joined + carriedSize_, data, take);
    const std::size_t joinedSize = carriedSize_ + take;
    bool cut = false;
    const std::size_t length = Utf8CharacterAt(joined, 0, joinedSize, cut);
    if (length > 0) {
      ++characters_;
      i = length - carriedSize_;
    } else if (cut) {
      // A block shorter than the rest of the character.
      std::memcpy(carried_, joined, joinedSize);
      carriedSize_ = joinedSize;
      return;
    } else {
      // The lead byte and the trail bytes after it, each on its own.
      strays_ += carriedSize_;
      bounding_ = !exact_;
    }
    carriedSize_ = 0;
    if (bounding_) {
      FeedBounds(data, 0, size);
      return;
    }
  }
  i = FeedExact(data, i, size);
  if (bounding_) FeedBounds(data, i, size);
}

std::size_t Utf8Tally::FeedExact(const unsigned char* data, std::size_t from, std::size_t size) {
  for (std::size_t i = FindHighByte(data, from, size); i < size;) {
    bool cut = false;
    const std::size_t length = Utf8CharacterAt(data, i, size, cut);
    if (length > 0) {
      ++characters_;
      i += length;
    } else if (cut) {
      carriedSize_ = size - i;
      std::memcpy(carried_, data + i, carriedSize_);
      return size;
    } else {
      ++strays_;
      ++i;
      if (!exact_) {
        bounding_ = true;
        lastWasLead_ = IsLead(data[i - 1]);
        return i;
      }
    }
    // In text of other scripts the next byte is often high too.
    if (i < size && data[i] < 0x80) i = FindHighByte(data, i, size);
  }
  return size;
}

void Utf8Tally::FeedBounds(const unsigned char* data, std::size_t from, std::size_t size) {
  std::size_t i = from;
  // The pair that the last block's end cut.
  if (i < size) {
    if (lastWasLead_ && IsTrail(data[i])) ++pairs_;
    lastWasLead_ = false;
  }
#if defined(__SSE2__)
  // Each byte's lane counts up to 255 chunks before the counts are summed.
  const __m128i trailEnd = _mm_set1_epi8(static_cast<char>(0xC0));  // trail bytes: below, signed
  const __m128i leadFrom = _mm_set1_epi8(static_cast<char>(0xC1));  // leads: above it
  const __m128i leadTo = _mm_set1_epi8(static_cast<char>(0xF5));    // and below this
  const __m128i zero = _mm_setzero_si128();
  auto sum = [&](__m128i counts) {
    const __m128i halves = _mm_sad_epu8(counts, zero);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si32(halves)) +
           static_cast<std::uint64_t>(_mm_extract_epi16(halves, 4));
  };
  // A lead at k and a trail at k + 1: the second load starts a byte later.
  while (i + 17 <= size) {
    __m128i high = zero;
    __m128i pairs = zero;
    for (int n = 0; n < 255 && i + 17 <= size; ++n, i += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
      const __m128i lead =
          _mm_and_si128(_mm_cmpgt_epi8(chunk, leadFrom), _mm_cmplt_epi8(chunk, leadTo));
      high = _mm_sub_epi8(high, _mm_cmplt_epi8(chunk, zero));
      pairs = _mm_sub_epi8(pairs, _mm_and_si128(lead, _mm_cmplt_epi8(next, trailEnd)));
    }
    highBytes_ += sum(high);
    pairs_ += sum(pairs);
  }
#endif
  for (; i < size; ++i) {
    const unsigned char c = data[i];
    if (c >= 0x80) ++highBytes_;
    if (i + 1 < size && IsLead(c) && IsTrail(data[i + 1])) ++pairs_;
  }
  lastWasLead_ = size > from && IsLead(data[size - 1]);
}

void Utf8Tally::AddBounds(std::uint64_t highBytes, std::uint64_t pairs, unsigned char first,
                          unsigned char last) {
  highBytes_ += highBytes;
  pairs_ += pairs;
  if (lastWasLead_ && IsTrail(first)) ++pairs_;
  lastWasLead_ = IsLead(last);
}

Utf8Kind Utf8Tally::Kind() const {
  if (!bounding_) {
    if (strays_ == 0) return characters_ > 0 ? Utf8Kind::Utf8 : Utf8Kind::Ascii;
    return characters_ >= strays_ ? Utf8Kind::Mixed : Utf8Kind::EightBit;
  }
  // After the first stray byte: at most one character for each pair, and every high byte of
  // the rest that four bytes for each pair cannot take is stray, but for the three bytes at
  // most that a character cut by the end leaves.
  const std::uint64_t mostCharacters = characters_ + pairs_;
  const std::uint64_t taken = 4 * pairs_ + 3;
  const std::uint64_t fewestStrays = strays_ + (highBytes_ > taken ? highBytes_ - taken : 0);
  return mostCharacters >= fewestStrays ? Utf8Kind::NotSure : Utf8Kind::EightBit;
}

}  // namespace veltorin
