// The prune step: a reading left out by its tables' bounds when no language can bring it to the
// score that would make it count.

#include <algorithm>
#include <cmath>
#include <limits>

#include "detect/statistics.hpp"

namespace veltorin::detect {
namespace {

// A pair as the passes over a table's part bounds take it: its cell, and its penalties in the
// cells' quarters, both times its count.
struct PartStep {
  std::uint32_t cell;
  int count;
  std::int64_t penalty;
};

// A pair's penalties in the cells' quarters.
std::int64_t Quarters(std::uint64_t penalty) {
  constexpr auto kCaseFlip = static_cast<std::int64_t>(kBoundScale * kCaseFlipPenalty);
  constexpr auto kScriptMix = static_cast<std::int64_t>(kBoundScale * kScriptMixPenalty);
  return kCaseFlip * static_cast<std::int64_t>(penalty & 0xFFFFFFFFu) +
         kScriptMix * static_cast<std::int64_t>(penalty >> 32);
}

// Whether the whole bound summed with the penalties falls below `below` quarters; the penalty
// counts in `tally` (all of them when it does not).
bool WholeBelow(const TableBounds& bounds, const std::array<std::uint32_t, 256>& units,
                const std::vector<UnitPair>& pairs, std::int64_t below, std::uint64_t& tally) {
  std::int64_t sum = 0;
  tally = 0;
  for (const UnitPair& p : pairs) {
    const std::uint64_t penalty = PairPenalty(units, p.a, p.b);
    tally += penalty * static_cast<std::uint64_t>(p.count);
    sum += p.count * (bounds.whole[bounds.Cell(p.a, p.b)] - Quarters(penalty));
    if (sum < below) return true;
  }
  return false;
}

// Whether every part's bound summed with the penalties falls below `below` quarters. The parts'
// passes share each pair's cell and penalties, found once.
bool EveryPartBelow(const TableBounds& bounds, const std::array<std::uint32_t, 256>& units,
                    const std::vector<UnitPair>& pairs, std::int64_t below) {
  thread_local std::vector<PartStep> steps;
  steps.clear();
  for (const UnitPair& p : pairs) {
    steps.push_back({static_cast<std::uint32_t>(bounds.Cell(p.a, p.b)), p.count,
                     p.count * Quarters(PairPenalty(units, p.a, p.b))});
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
  return part == bounds.partLanguages.size();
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
  for (size_t t = 0; t < groupOf.size(); ++t) {
    if (groupOf[t] != static_cast<int>(g)) continue;
    const TableBounds& bounds = prepared.tables[t].Bounds();
    std::uint64_t tally = 0;
    bool tableBelow = WholeBelow(bounds, units, pairs, below, tally);
    if (withParts && !tableBelow && !bounds.partLanguages.empty())
      tableBelow = EveryPartBelow(bounds, units, pairs, below);
    if (!tableBelow) {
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
