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
#if defined(__SSE2__)
  const __m128i trailEnd = _mm_set1_epi8(static_cast<char>(0xC0));  // trail bytes: below it, signed
  const __m128i leadFrom = _mm_set1_epi8(static_cast<char>(0xC1));  // leads: above it
  const __m128i leadTo = _mm_set1_epi8(static_cast<char>(0xF5));    // and below this
  for (; i + 16 <= size; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
    if (high == 0) {
      lastWasLead_ = false;
      continue;
    }
    const auto trail = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(chunk, trailEnd)));
    const auto lead = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(chunk, leadFrom), _mm_cmplt_epi8(chunk, leadTo))));
    highBytes_ += static_cast<unsigned>(__builtin_popcount(high));
    // A lead at k followed by a trail at k + 1, the last lead carried to the next chunk.
    const unsigned follows = (lead << 1 | (lastWasLead_ ? 1u : 0u)) & trail;
    pairs_ += static_cast<unsigned>(__builtin_popcount(follows));
    lastWasLead_ = (lead >> 15) & 1;
  }
#endif
  for (; i < size; ++i) {
    const unsigned char c = data[i];
    if (c >= 0x80) ++highBytes_;
    if (lastWasLead_ && IsTrail(c)) ++pairs_;
    lastWasLead_ = IsLead(c);
  }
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
