// The prune step: a reading left out by its tables' bounds when no language can bring it to the
// score that would make it count.

#include <algorithm>
#include <cmath>
#include <limits>

#include "detect/statistics.hpp"

namespace veltorin::detect {
namespace {

// A pair's penalties in the cells' quarters.
std::int64_t Quarters(std::uint64_t penalty) {
  constexpr auto kCaseFlip = static_cast<std::int64_t>(kBoundScale * kCaseFlipPenalty);
  constexpr auto kScriptMix = static_cast<std::int64_t>(kBoundScale * kScriptMixPenalty);
  return kCaseFlip * static_cast<std::int64_t>(penalty & 0xFFFFFFFFu) +
         kScriptMix * static_cast<std::int64_t>(penalty >> 32);
}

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
  std::uint64_t tally = 0;
  std::int64_t penalty = 0;
  bool counted = false;
  auto sumBelow = [&](std::int64_t sum) {
    if (sum < below) return true;
    if (!counted) {
      counted = true;
      for (const UnitPair& p : pairs) {
        const std::uint64_t pair = PairPenalty(units, p.a, p.b);
        tally += pair * static_cast<std::uint64_t>(p.count);
        penalty += p.count * Quarters(pair);
      }
    }
    return sum - penalty < below;
  };
  // Each pair's place in a table's squares, found for its whole bound and kept for its parts':
  // a part's sum is wanted only where the whole one went through every pair.
  thread_local std::vector<std::uint32_t> cellOf;
  cellOf.resize(pairs.size());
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
      const size_t square = bounds.width * bounds.width;
      size_t part = 0;
      while (part < bounds.partLanguages.size()) {
        const std::int8_t* cells = bounds.parts.data() + square * part;
        if (!sumBelow(CellSum(pairs.size(), below, [&](size_t k) {
              return pairs[k].count * static_cast<std::int64_t>(cells[cellOf[k]]);
            })))
          break;
        ++part;
      }
      tableBelow = part == bounds.partLanguages.size();
    }
    if (!tableBelow) {
      if (!counted) {
        for (const UnitPair& p : pairs)
          tally += PairPenalty(units, p.a, p.b) * static_cast<std::uint64_t>(p.count);
      }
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
