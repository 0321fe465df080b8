#include "engine/scan.hpp"

#include "engine/output_buffer.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltorin {
namespace {

// One bit per byte of the 16 at `p`, set where the byte is 0x80 or above.
inline unsigned HighBytesMask(const unsigned char* p) {
#if defined(__SSE2__)
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
#else
  unsigned mask = 0;
  for (unsigned k = 0; k < kChunk; ++k) mask |= static_cast<unsigned>(p[k] >> 7) << k;
  return mask;
#endif
}

inline void Copy16(char* to, const void* from) {
  std::memcpy(to, from, 16);
}

}  // namespace

std::size_t FindHighByte(const unsigned char* data, std::size_t from, std::size_t size) {
  std::size_t i = from;
#if defined(__SSE2__)
  while (i + 32 <= size) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
    // movemask gathers the top bit of every byte.
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) {
      int low = _mm_movemask_epi8(a);
      if (low != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(low)));
      int high = _mm_movemask_epi8(b);
      return i + 16 + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
    }
    i += 32;
  }
#endif
  while (i + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    word &= 0x8080808080808080ULL;
    if (word != 0) return i + static_cast<std::size_t>(__builtin_ctzll(word) >> 3);
    i += 8;
  }
  while (i < size && data[i] < 0x80) ++i;
  return i;
}

ReplacementSlots::ReplacementSlots(const EntityTable& table) {
  for (unsigned code = 0; code < 128; ++code) {
    const std::string* value = table.Replacement(static_cast<unsigned char>(code + 0x80));
    if (value == nullptr || value->size() > kSlot) continue;
    std::memcpy(text[code], value->data(), value->size());
    length[code] = static_cast<std::uint8_t>(value->size());
    inSlot[code] = true;
  }
}

ReplacementSlots::ReplacementSlots(const std::array<std::string, 128>& texts,
                                   const std::array<bool, 128>& present) {
  for (unsigned code = 0; code < 128; ++code) {
    if (!present[code] || texts[code].size() > kSlot) continue;
    std::memcpy(text[code], texts[code].data(), texts[code].size());
    length[code] = static_cast<std::uint8_t>(texts[code].size());
    inSlot[code] = true;
  }
}

namespace {

template <bool kCount>
std::size_t ConvertRunOf(const unsigned char* block, std::size_t from, std::size_t size,
                         const ReplacementSlots& slots, Output& output, HighByteCount* count) {
  char* out = output.cursor();
  const char* flushMark = output.flushMark();
  std::size_t i = from;
  std::uint64_t high = 0;
  std::uint64_t pairs = 0;
  while (i + kChunk <= size) {
    if (out > flushMark) {
      output.SetCursor(out);
      output.Flush();
      out = output.cursor();
      flushMark = output.flushMark();
    }
    const unsigned char* chunk = block + i;
    unsigned mask = HighBytesMask(chunk);
    // The chunk as it is; each high byte then moves the rest of it along behind its
    // replacement, one store for the replacement and one for the bytes after it.
    Copy16(out, chunk);
    unsigned done = 0;  // bytes of the chunk already in place
    while (mask != 0) {
      const auto at = static_cast<unsigned>(__builtin_ctz(mask));
      const unsigned code = chunk[at] - 0x80u;
      out += at - done;
      if (!slots.inSlot[code]) {
        output.SetCursor(out);
        if constexpr (kCount) {
          count->high += high;
          count->pairs += pairs;
        }
        return i + at;
      }
      if constexpr (kCount) {
        ++high;
        // A pair needs two high bytes in a row: rare in 8-bit text, so seldom looked at.
        if (chunk[at + 1] >= 0x80 && LeadAndTrail(chunk[at], chunk[at + 1])) ++pairs;
      }
      Copy16(out, slots.text[code]);
      out += slots.length[code];
      done = at + 1;
      Copy16(out, chunk + done);
      mask &= mask - 1;
    }
    out += kChunk - done;
    i += kChunk;
  }
  if (out > flushMark) {
    output.SetCursor(out);
    output.Flush();
    out = output.cursor();
  }
  // Fewer than 16 bytes left: they fit in the room past the mark.
  for (; i < size; ++i) {
    const unsigned char byte = block[i];
    if (byte < 0x80) {
      *out++ = static_cast<char>(byte);
      continue;
    }
    const unsigned code = byte - 0x80u;
    if (!slots.inSlot[code]) break;
    if constexpr (kCount) {
      ++high;
      if (LeadAndTrail(byte, block[i + 1])) ++pairs;
    }
    Copy16(out, slots.text[code]);
    out += slots.length[code];
  }
  output.SetCursor(out);
  if constexpr (kCount) {
    count->high += high;
    count->pairs += pairs;
  }
  return i;
}

}  // namespace

std::size_t ConvertRun(const unsigned char* block, std::size_t from, std::size_t size,
                       const ReplacementSlots& slots, Output& output, HighByteCount* count) {
  if (count != nullptr) return ConvertRunOf<true>(block, from, size, slots, output, count);
  return ConvertRunOf<false>(block, from, size, slots, output, nullptr);
}

}  // namespace veltorin
