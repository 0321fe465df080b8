#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/entity_table.hpp"

namespace veltorin {

// Input is read in blocks small enough to stay in the processor's own cache together with the
// output being built (256 KiB blocks made a large file a third slower); output is written in
// larger ones, which a file system takes faster. Small files get buffers of their own size.
constexpr std::size_t kReadBlock = 64 << 10;
constexpr std::size_t kWriteBlock = 1 << 20;
constexpr std::size_t kMinBlock = 4 << 10;
// The fast loop takes 16 input bytes at a time (32 where the processor has AVX2) and copies
// each replacement as one 16-byte store.
constexpr std::size_t kChunk = 16;
constexpr std::size_t kWideChunk = 32;
constexpr std::size_t kSlot = 16;
// Loads of the fast loop reach up to 63 bytes past a wide chunk's start.
constexpr std::size_t kReadPadding = 2 * kWideChunk;
// The most one chunk can put into the output buffer past its cursor: a full slot for every byte
// and a store of plain bytes after the last one.
constexpr std::size_t kChunkRoom = kWideChunk * kSlot + kWideChunk;

// The vector instructions the scan and the fast loop use: SSE2 (on x86-64 always there; eight
// bytes in a word elsewhere), or AVX2 where the processor has it.
enum class SimdLevel : std::uint8_t { Baseline, Avx2 };
// The widest level this processor has.
[[nodiscard]] SimdLevel BestSimdLevel();
// The level in use: the best one, unless VELTORIN_SIMD=baseline in the environment at the first
// conversion, or SetSimdLevel, say otherwise.
[[nodiscard]] SimdLevel ActiveSimdLevel();
// Uses `level` from now on (no wider than the best one: a wider one is taken as the best).
void SetSimdLevel(SimdLevel level);

// The index of the first byte at or above 0x80 in [from, size), or `size` when there is none.
[[nodiscard]] std::size_t FindHighByte(const unsigned char* data, std::size_t from,
                                       std::size_t size);

// The table's replacements for bytes 0x80-0xFF in fixed 16-byte slots, taken once per file, so
// the fast loop copies one with a single store. Bytes without an entry, or with one longer than
// a slot, are left to the careful path.
struct ReplacementSlots {
  explicit ReplacementSlots(const EntityTable& table);
  // From each byte's text, where `present` says it has one.
  ReplacementSlots(const std::array<std::string, 128>& texts, const std::array<bool, 128>& present);
  alignas(16) char text[128][kSlot]{};
  std::uint8_t length[128]{};
  bool inSlot[128]{};
};

class Output;

// The high bytes a conversion met, and among them the bytes that can start a UTF-8 character
// followed by one that can continue it: what bounds a text's UTF-8 characters (utf8_tally.hpp).
struct HighByteCount {
  std::uint64_t high = 0;
  std::uint64_t pairs = 0;
};

// Whether `lead` can start a UTF-8 character of more than one byte and `next` continue it.
[[nodiscard]] inline bool LeadAndTrail(unsigned char lead, unsigned char next) {
  return lead >= 0xC2 && lead <= 0xF4 && next >= 0x80 && next <= 0xBF;
}

// Converts block[from, size) into the output, plain bytes and bytes whose replacement fits a
// slot, until a byte that needs the careful path; returns that byte's index, or `size`. The
// block must have kReadPadding readable bytes after `size`. With `count`, each high byte
// converted is counted there, its pair with the byte after it (which may lie past `size`) too.
std::size_t ConvertRun(const unsigned char* block, std::size_t from, std::size_t size,
                       const ReplacementSlots& slots, Output& output,
                       HighByteCount* count = nullptr);

}  // namespace veltorin
