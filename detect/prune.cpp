// The prune step: a reading left out by its tables' bounds when no language can bring it to the
// score that would make it count.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "detect/statistics.hpp"

namespace veltorin::detect {
namespace {

// A pair's penalties in the cells' quarters.
constexpr std::int64_t Quarters(std::uint64_t penalty) {
  constexpr auto kCaseFlip = static_cast<std::int64_t>(kBoundScale * kCaseFlipPenalty);
  constexpr auto kScriptMix = static_cast<std::int64_t>(kBoundScale * kScriptMixPenalty);
  return kCaseFlip * static_cast<std::int64_t>(penalty & 0xFFFFFFFFu) +
         kScriptMix * static_cast<std::int64_t>(penalty >> 32);
}

// Quarters of kPairPenalty, by the same flags.
constexpr std::array<std::int64_t, 256> kPairQuarters = [] {
  std::array<std::int64_t, 256> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = Quarters(kPairPenalty[i]);
  return out;
}();

// A bound's cells summed over the pairs, or a number below `below` once the sum falls below it.
// No cell is above 0, so the sum can only fall: a partial sum below is a whole one below. `value`
// gives the k-th pair's cell times its count.
template <typename Value>
std::int64_t CellSum(size_t pairs, std::int64_t below, Value value) {
  // Looked at every four pairs: the sum seldom falls below until most are in.
  std::int64_t sum = 0;
  size_t k = 0;
  for (; k + 4 <= pairs && sum >= below; k += 4)
    sum += (value(k) + value(k + 1)) + (value(k + 2) + value(k + 3));
  for (; k < pairs && sum >= below; ++k) sum += value(k);
  return sum;
}

#if defined(__SSE2__)
// AddPartRows for up to eight parts, or with `kWide` sixteen: a row's cells widened to 16 bits; a
// count (below 2^15) in every other 16-bit lane multiplies the even parts' cells, shifted by one
// lane the odd parts'. False where a count is too large.
template <bool kWide>
bool AddPartRowsSse2(const std::int8_t* cells, size_t parts, const std::uint32_t* cellOf,
                     const UnitPair* pairs, size_t k, size_t end, std::int32_t* sums) {
  __m128i even = _mm_setzero_si128(), odd = even, evenHigh = even, oddHigh = even;
  for (; k < end; ++k) {
    const int count = pairs[k].count;
    if (count > 0x7FFF) return false;
    const auto* at = reinterpret_cast<const __m128i*>(cells + parts * cellOf[k]);
    const __m128i row = kWide ? _mm_loadu_si128(at) : _mm_loadl_epi64(at);
    const __m128i atEven = _mm_set1_epi32(count);
    const __m128i atOdd = _mm_slli_epi32(atEven, 16);
    const __m128i low = _mm_srai_epi16(_mm_unpacklo_epi8(row, row), 8);
    even = _mm_add_epi32(even, _mm_madd_epi16(low, atEven));
    odd = _mm_add_epi32(odd, _mm_madd_epi16(low, atOdd));
    if constexpr (kWide) {
      const __m128i high = _mm_srai_epi16(_mm_unpackhi_epi8(row, row), 8);
      evenHigh = _mm_add_epi32(evenHigh, _mm_madd_epi16(high, atEven));
      oddHigh = _mm_add_epi32(oddHigh, _mm_madd_epi16(high, atOdd));
    }
  }
  alignas(16) std::int32_t lanes[4][4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), even);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), odd);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), evenHigh);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes[3]), oddHigh);
  for (size_t part = 0; part < parts; ++part)
    sums[part] += lanes[(part >= 8 ? 2 : 0) + part % 2][(part % 8) / 2];
  return true;
}
#endif

// Adds each pair's count times its row of `parts` cells (at cells + parts * cellOf[k]) to `sums`,
// pair `k` to `end`: up to sixteen parts side by side where the processor has SSE2 (the rows
// are padded for a whole vector's load), the cells beyond `parts` left out.
void AddPartRows(const std::int8_t* cells, size_t parts, const std::uint32_t* cellOf,
                 const UnitPair* pairs, size_t k, size_t end, std::int32_t* sums) {
#if defined(__SSE2__)
  if (parts <= 8) {
    if (AddPartRowsSse2<false>(cells, parts, cellOf, pairs, k, end, sums)) return;
  } else if (parts <= 16) {
    if (AddPartRowsSse2<true>(cells, parts, cellOf, pairs, k, end, sums)) return;
  }
  // (A vector's sums are added only once all its pairs are in: none were.)
#endif
  for (; k < end; ++k) {
    const std::int8_t* row = cells + parts * cellOf[k];
    for (size_t part = 0; part < parts; ++part) sums[part] += pairs[k].count * row[part];
  }
}

}  // namespace

bool BoundBelow(PageReadings& readings, size_t g, double bar, bool withParts) {
  // The sums are whole quarters: below the bar is below its quarters rounded up.
  const auto below =
      static_cast<std::int64_t>(std::clamp(std::ceil(kBoundScale * bar), -0x1p62, 0x1p62));
  const PreparedCatalog& prepared = Prepared(readings.Catalog());
  const auto& units = prepared.tables[readings.FirstTable(g)].units;
  const std::vector<UnitPair>& pairs = readings.Pairs();
  const std::vector<int>& groupOf = readings.GroupOf();
  // The reading's penalties, the same in each of its tables' bounds, lower every sum: counted
  // once, and only for a sum that is not below the bar without them.
  std::int64_t penalty = 0;
  bool counted = false;
  auto sumBelow = [&](std::int64_t sum) {
    if (sum < below) return true;
    if (!counted) {
      counted = true;
      for (const UnitPair& p : pairs) {
        penalty += p.count * kPairQuarters[(units[p.a & 0xFF] & kPenaltyFlags) << 4 |
                                           (units[p.b & 0xFF] & kPenaltyFlags)];
      }
    }
    return sum - penalty < below;
  };
  // Each pair's place in a table's squares, found for its whole bound and kept for its parts':
  // a part's sum is wanted only where the whole one went through every pair.
  thread_local std::vector<std::uint32_t> cellOf;
  cellOf.resize(pairs.size());
  thread_local std::vector<std::int32_t> partSums;
  for (size_t t = 0; t < groupOf.size(); ++t) {
    if (groupOf[t] != static_cast<int>(g)) continue;
    const TableBounds& bounds = prepared.tables[t].Bounds();
    const std::int8_t* whole = bounds.whole.data();
    bool tableBelow = !pairs.empty() && sumBelow(CellSum(pairs.size(), below, [&](size_t k) {
      const UnitPair& p = pairs[k];
      const size_t cell = bounds.Cell(p.a, p.b);
      cellOf[k] = static_cast<std::uint32_t>(cell);
      return p.count * static_cast<std::int64_t>(whole[cell]);
    }));
    if (withParts && !tableBelow && !pairs.empty() && !bounds.partLanguages.empty()) {
      // Every part's sum at once, a pair's cells side by side; until each sum is below (no cell
      // is above 0, so a sum below stays below). The scan's pairs of at most kScanLimit bytes
      // keep a sum far inside 32 bits.
      const size_t parts = bounds.partLanguages.size();
      partSums.assign(parts, 0);
      std::int32_t* sums = partSums.data();
      const std::int8_t* cells = bounds.parts.data();
      for (size_t k = 0; k < pairs.size(); k += 8) {
        AddPartRows(cells, parts, cellOf.data(), pairs.data(), k, std::min(pairs.size(), k + 8),
                    sums);
        if (*std::max_element(sums, sums + parts) < below) break;
      }
      tableBelow = true;
      for (size_t part = 0; part < parts && tableBelow; ++part) tableBelow = sumBelow(sums[part]);
    }
    if (!tableBelow) {
      // (Seldom: the penalties' counts, as the reading keeps them.)
      std::uint64_t tally = 0;
      for (const UnitPair& p : pairs)
        tally += PairPenalty(units, p.a, p.b) * static_cast<std::uint64_t>(p.count);
      readings.KnowPenalty(g, tally);
      return false;
    }
  }
  return true;
}

void ByLikelihood(const PageReadings& readings, std::vector<size_t>& order) {
  thread_local std::vector<std::int64_t> likely;  // by reading
  likely.assign(readings.size(), std::numeric_limits<std::int64_t>::min());
  const PreparedCatalog& prepared = Prepared(readings.Catalog());
  const std::vector<int>& groupOf = readings.GroupOf();
  for (size_t t = 0; t < groupOf.size(); ++t) {
    if (groupOf[t] < 0) continue;
    const TableBounds& bounds = prepared.tables[t].Bounds();
    std::int64_t sum = 0;
    for (const UnitPair& p : readings.Pairs()) sum += p.count * bounds.whole[bounds.Cell(p.a, p.b)];
    std::int64_t& most = likely[static_cast<size_t>(groupOf[t])];
    most = std::max(most, sum);
  }
  order.resize(readings.size());
  for (size_t g = 0; g < order.size(); ++g) order[g] = g;
  std::stable_sort(order.begin(), order.end(),
                   [](size_t g, size_t h) { return likely[g] > likely[h]; });
}

}  // namespace veltorin::detect
