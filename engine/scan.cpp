/*
 * Scans for bytes of 0x80 and above, and converts runs of 8-bit text by copying whole chunks and
 * splicing a short replacement over each high byte. ReplacementSlots is filled first, and
 * ConvertRun then reads it while writing through the Output's cursor. ConvertRun and FindHighByte
 * pick an AVX2 or a baseline body from one process-wide level, so the level changes speed and not
 * results. A run ends early at a byte without a slot, with the cursor just after everything before
 * it, so the caller can deal with that byte and resume behind it.
 */
#include "engine/scan.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string_view>

#include "engine/output_buffer.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELTORIN_SIMD_X86 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltorin {
namespace {

SimdLevel DetectSimdLevel() {
#if defined(VELTORIN_SIMD_X86)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
#endif
  return SimdLevel::Baseline;
}

// The environment is read once, at the first use of the level. If SetSimdLevel is that first use,
// this initialiser still runs and the stored level then replaces its result.
std::atomic<SimdLevel>& LevelInUse() {
  static std::atomic<SimdLevel> level = [] {
    // For measuring the baseline on a processor that has more.
    const char* forced = std::getenv("VELTORIN_SIMD");
    // Any other value, a different spelling included, leaves the best level in place.
    if (forced != nullptr && std::string_view(forced) == "baseline") return SimdLevel::Baseline;
    return BestSimdLevel();
  }();
  return level;
}

// Sixteen bytes a step, with the instructions every x86-64 processor has.
struct BaselineLanes {
  static constexpr std::size_t kWidth = kChunk;
  // One bit per byte of the 16 at `p`, set where the byte is 0x80 or above.
  static unsigned Mask(const unsigned char* p) {
#if defined(__SSE2__)
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
#else
    unsigned mask = 0;
    // The shift leaves 1 for a high byte and 0 otherwise: bytes 41 80 FF at the start give bits 1
    // and 2, a mask of 6.
    for (unsigned k = 0; k < kChunk; ++k) mask |= static_cast<unsigned>(p[k] >> 7) << k;
    return mask;
#endif
  }
  static void Copy(char* to, const unsigned char* from) {
    std::memcpy(to, from, kWidth);
  }
};

#if defined(VELTORIN_SIMD_X86)
// Thirty-two bytes a step. Only ever called from functions built for AVX2, into which it is
// inlined.
struct Avx2Lanes {
  static constexpr std::size_t kWidth = kWideChunk;
  [[gnu::target("avx2")]] static unsigned Mask(const unsigned char* p) {
    // Byte 31 lands in the sign bit of the int that movemask returns, so the mask is made unsigned
    // before any bit arithmetic.
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
  }
  [[gnu::target("avx2")]] static void Copy(char* to, const unsigned char* from) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
  }
};
#endif

// Writes all 16 bytes whatever the replacement's length, so the target needs that much room; the
// constant size lets the compiler use a single store.
inline void Copy16(char* to, const void* from) {
  std::memcpy(to, from, 16);
}

std::size_t FindHighByteBaseline(const unsigned char* data, std::size_t from, std::size_t size) {
  std::size_t i = from;
#if defined(__SSE2__)
  while (i + 32 <= size) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
    // movemask gathers the top bit of every byte.
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) {
      int low = _mm_movemask_epi8(a);
      if (low != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(low)));
      // The first half had no high byte, so this mask is not zero, which __builtin_ctz requires.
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
    // In a little-endian load, byte n has its top bit at bit 8n + 7: a first high byte at offset 2
    // gives 23 trailing zeros, and 23 >> 3 is 2.
    if (word != 0) return i + static_cast<std::size_t>(__builtin_ctzll(word) >> 3);
    i += 8;
  }
  while (i < size && data[i] < 0x80) ++i;
  return i;
}

#if defined(VELTORIN_SIMD_X86)
[[gnu::target("avx2")]] std::size_t FindHighByteAvx2(const unsigned char* data, std::size_t from,
                                                     std::size_t size) {
  std::size_t i = from;
  while (i + 64 <= size) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0) {
      const auto low = static_cast<unsigned>(_mm256_movemask_epi8(a));
      if (low != 0) return i + static_cast<std::size_t>(__builtin_ctz(low));
      const auto high = static_cast<unsigned>(_mm256_movemask_epi8(b));
      return i + 32 + static_cast<std::size_t>(__builtin_ctz(high));
    }
    i += 64;
  }
  // Fewer than 64 bytes are left; the baseline goes on from i and its result is already an index
  // into data.
  return FindHighByteBaseline(data, i, size);
}
#endif

}  // namespace

SimdLevel BestSimdLevel() {
  static const SimdLevel best = DetectSimdLevel();
  return best;
}

SimdLevel ActiveSimdLevel() {
  return LevelInUse().load(std::memory_order_relaxed);
}

void SetSimdLevel(SimdLevel level) {
  // The clamp relies on SimdLevel listing its levels from narrowest to widest. Relaxed order is
  // enough because the level guards no other data.
  LevelInUse().store(std::min(level, BestSimdLevel()), std::memory_order_relaxed);
}

std::size_t FindHighByte(const unsigned char* data, std::size_t from, std::size_t size) {
#if defined(VELTORIN_SIMD_X86)
  if (ActiveSimdLevel() == SimdLevel::Avx2) return FindHighByteAvx2(data, from, size);
#endif
  return FindHighByteBaseline(data, from, size);
}

ReplacementSlots::ReplacementSlots(const EntityTable& table) {
  for (unsigned code = 0; code < 128; ++code) {
    const std::string* value = table.Replacement(static_cast<unsigned char>(code + 0x80));
    // inSlot stays false here, which makes ConvertRun stop at this byte. An empty replacement does
    // get a slot, with length 0, so its byte vanishes from the output.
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

// The fast loop, `Lanes::kWidth` bytes a step; inlined into one function per level, so each is
// built with that level's instructions.
template <typename Lanes, bool kCount>
[[gnu::always_inline]] inline std::size_t ConvertRunOf(const unsigned char* block, std::size_t from,
                                                       std::size_t size,
                                                       const ReplacementSlots& slots,
                                                       Output& output, HighByteCount* count) {
  constexpr std::size_t kWidth = Lanes::kWidth;
  char* out = output.cursor();
  const char* flushMark = output.flushMark();
  std::size_t i = from;
  std::uint64_t high = 0;
  std::uint64_t pairs = 0;
  while (i + kWidth <= size) {
    // Checked once per chunk, not per store, so the room past the mark has to hold a chunk's worst
    // case: 32 slots of 16 bytes and a 32-byte copy, 544 bytes.
    if (out > flushMark) {
      output.SetCursor(out);
      output.Flush();
      out = output.cursor();
      flushMark = output.flushMark();
    }
    const unsigned char* chunk = block + i;
    unsigned mask = Lanes::Mask(chunk);
    // The chunk as it is; each high byte then moves the rest of it along behind its
    // replacement, one store for the replacement and one for the bytes after it.
    Lanes::Copy(out, chunk);
    unsigned done = 0;  // bytes of the chunk already in place
    while (mask != 0) {
      const auto at = static_cast<unsigned>(__builtin_ctz(mask));
      const unsigned code = chunk[at] - 0x80u;
      // Steps over the plain bytes since the last replacement. With high bytes at 3 and 5 of a
      // 16-byte chunk and replacements of 6 and 2 bytes, out moves 3 + 6 + 1 + 2, then 10 after
      // the loop: 22 in all.
      out += at - done;
      // Bytes already stored beyond the cursor are scrap that later output overwrites. The byte
      // stopped at is not in the counts.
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
      // Must come before the copy below, which overwrites the unused end of the slot.
      Copy16(out, slots.text[code]);
      out += slots.length[code];
      done = at + 1;
      // Loads a full width from the input even when done equals kWidth, so it can read a whole
      // chunk past this one; what it stores from there is scrap, since out advances by kWidth -
      // done.
      Lanes::Copy(out, chunk + done);
      // Clears the lowest set bit, so high bytes are taken from left to right.
      mask &= mask - 1;
    }
    out += kWidth - done;
    i += kWidth;
  }
  // One check covers the whole tail: at most 31 bytes of 16 each, 496, is less than a chunk's
  // worst case.
  if (out > flushMark) {
    output.SetCursor(out);
    output.Flush();
    out = output.cursor();
  }
  // Fewer than a chunk's bytes left: they fit in the room past the mark.
  for (; i < size; ++i) {
    const unsigned char byte = block[i];
    if (byte < 0x80) {
      *out++ = static_cast<char>(byte);
      continue;
    }
    const unsigned code = byte - 0x80u;
    // Leaves i on this byte, so the code after the loop saves the cursor and counts and returns
    // its index.
    if (!slots.inSlot[code]) break;
    if constexpr (kCount) {
      ++high;
      // At the last byte this looks at block[size], so what stands there decides whether a pair is
      // counted.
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

template <bool kCount>
std::size_t ConvertRunBaseline(const unsigned char* block, std::size_t from, std::size_t size,
                               const ReplacementSlots& slots, Output& output,
                               HighByteCount* count) {
  return ConvertRunOf<BaselineLanes, kCount>(block, from, size, slots, output, count);
}

#if defined(VELTORIN_SIMD_X86)
template <bool kCount>
[[gnu::target("avx2")]] std::size_t ConvertRunAvx2(const unsigned char* block, std::size_t from,
                                                   std::size_t size, const ReplacementSlots& slots,
                                                   Output& output, HighByteCount* count) {
  return ConvertRunOf<Avx2Lanes, kCount>(block, from, size, slots, output, count);
}
#endif

}  // namespace

// Testing count here turns it into a template argument, so the loop without counting carries no
// trace of it and the counting one can rely on a non-null pointer. Counts are added to what is
// there, so one HighByteCount can gather several runs.
std::size_t ConvertRun(const unsigned char* block, std::size_t from, std::size_t size,
                       const ReplacementSlots& slots, Output& output, HighByteCount* count) {
#if defined(VELTORIN_SIMD_X86)
  if (ActiveSimdLevel() == SimdLevel::Avx2) {
    if (count != nullptr) return ConvertRunAvx2<true>(block, from, size, slots, output, count);
    return ConvertRunAvx2<false>(block, from, size, slots, output, nullptr);
  }
#endif
  if (count != nullptr) return ConvertRunBaseline<true>(block, from, size, slots, output, count);
  return ConvertRunBaseline<false>(block, from, size, slots, output, nullptr);
}

}  // namespace veltorin
