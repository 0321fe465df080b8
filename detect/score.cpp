// The score step: the readings of a page, each with its penalty, its likeliest languages and its
// score in them on the page's pairs.

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>

#include "detect/statistics.hpp"

namespace veltorin::detect {
namespace {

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
    std::array<std::uint16_t, 27> token{};  // by ASCII unit index
    for (size_t index = 0; index < 27; ++index)
      token[index] = TokenId(index == 0 ? U' ' : static_cast<char32_t>(U'a' + index - 1));
    for (size_t m = 0; m < models.size(); ++m) {
      for (size_t pair = 0; pair < 27 * 27; ++pair) {
        out[RowWidth() * pair + m] =
            static_cast<float>(models[m].LogNext(token[pair / 27], token[pair % 27]));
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

// A reading's pair as the models see it: its tokens, (a << 16) | b, and its common signs, 1 for a
// and 2 for b.
inline std::uint32_t TokensOf(const std::array<std::uint32_t, 256>& units, const UnitPair& p,
                              std::uint8_t& symbol) {
  const std::uint32_t a = units[p.a & 0xFF];
  const std::uint32_t b = units[p.b & 0xFF];
  symbol = SignsOf(a, b);
  return (a >> kUnitTokenShift) << 16 | (b >> kUnitTokenShift);
}

// A pair's log-probability in a language.
inline double PairValue(const LanguageModel& model, std::uint32_t pair, std::uint8_t symbol,
                        std::uint16_t space) {
  const auto a = static_cast<std::uint16_t>(pair >> 16);
  const auto b = static_cast<std::uint16_t>(pair & 0xFFFF);
  return WithSignAllowance(model.LogNext(a, b), a, b, symbol, space);
}

}  // namespace

void PageReadings::Start(std::string_view bytes, const CharsetCatalog& catalog,
                         const Candidates& candidates, PageScan& scan) {
  bytes_ = bytes;
  catalog_ = &catalog;
  candidates_ = &candidates;
  scan_ = &scan;
  static const std::uint16_t space = TokenId(TokenFor(U' '));
  space_ = space;
  pageLanguageKnown_ = false;
  firstTable_.clear();
  languageBits_.clear();
  // Tables that read every byte of the file alike form one group.
  const auto& charsets = catalog.Charsets();
  const PreparedCatalog& prepared = Prepared(catalog);
  const std::uint64_t* present = candidates.present;
  const size_t words = (LanguageModels().size() + 63) / 64;
  groupOf_.assign(charsets.size(), -1);
  for (size_t t = 0; t < charsets.size(); ++t) {
    if (!candidates.fits[t]) continue;
    int group = -1;
    for (size_t g = 0; g < firstTable_.size() && group < 0; ++g) {
      const auto& differ =
          prepared.differ[charsets.size() * t + static_cast<size_t>(firstTable_[g])];
      if (((differ[0] & present[0]) | (differ[1] & present[1])) == 0) group = static_cast<int>(g);
    }
    if (group < 0) {
      group = static_cast<int>(firstTable_.size());
      firstTable_.push_back(static_cast<int>(t));
      languageBits_.resize(languageBits_.size() + words, 0);
    }
    groupOf_[t] = group;
    std::uint64_t* bits = &languageBits_[static_cast<size_t>(group) * words];
    for (size_t w = 0; w < words; ++w) bits[w] |= prepared.tables[t].languages[w];
  }
  readings_.assign(firstTable_.size(), ScoredReading{});
  occurrences_.Clear();
  for (const UnitPair& p : scan.pairs) {
    if (p.b >= 0x100) occurrences_.Add(p.b - 0x180, p.count);
  }
}

void PageReadings::KnowPenalty(size_t g, std::uint64_t tally) {
  ScoredReading& reading = readings_[g];
  reading.read = true;
  reading.units = &Prepared(*catalog_).tables[FirstTable(g)].units;
  reading.penalty = PenaltyOf(tally);
}

void PageReadings::Read(size_t g) {
  if (readings_[g].read) return;
  const auto& units = Prepared(*catalog_).tables[FirstTable(g)].units;
  std::uint64_t tally = 0;
  for (const UnitPair& p : scan_->pairs)
    tally += PairPenalty(units, p.a, p.b) * static_cast<std::uint64_t>(p.count);
  KnowPenalty(g, tally);
}

// The reading's languages in order: its tables' languages, or every one if they have none.
const std::vector<int>& PageReadings::Spoken(size_t g) {
  const size_t models = LanguageModels().size();
  const size_t words = (models + 63) / 64;
  LanguagesIn(&languageBits_[g * words], words, models, spoken_);
  return spoken_;
}

void PageReadings::RankFirst(size_t g) {
  Read(g);
  ScoredReading& reading = readings_[g];
  if (reading.firstRanked) return;
  reading.firstRanked = true;
  const auto& units = *reading.units;
  const std::vector<int>& spoken = Spoken(g);
  // How well the letters of the high bytes (each as often as it is the second unit of a pair)
  // suit each of those languages.
  std::uint64_t blocks = 0;
  for (const int m : spoken) blocks |= std::uint64_t{1} << (static_cast<size_t>(m) / kRowBlock);
  AddRows(
      letterScore_, LogUnigramByToken().data(), occurrences_,
      [&units](size_t byte) { return units[0x80 + byte] >> kUnitTokenShift; }, blocks);
  // The language its letters suit best (the first of equals).
  double firstScore = 0;
  for (const int m : spoken) {
    const double score = letterScore_[static_cast<size_t>(m)] - reading.penalty;
    if (reading.leaderCount == 0 || firstScore < score) {
      firstScore = score;
      reading.leaders[0] = m;
      reading.leaderCount = 1;
    }
  }
}

void PageReadings::Rank(size_t g) {
  RankFirst(g);
  ScoredReading& reading = readings_[g];
  if (reading.ranked) return;
  reading.ranked = true;
  if (reading.leaderCount == 0) return;
  // Which languages the page's plain ASCII words look like, whatever its high bytes are: each
  // pair seen adds its row of every language's log P(b | a). Summed when first wanted.
  if (!pageLanguageKnown_) {
    pageLanguageKnown_ = true;
    if (!scan_->asciiCounted) ScanAsciiPairs(bytes_, candidates_->presentCount, *scan_);
    AddRows(pageLanguage_, AsciiNextByPair().data(), scan_->ascii,
            [](size_t pair) { return pair; });
  }
  auto pageLanguage = [this](int m) { return pageLanguage_[static_cast<size_t>(m)]; };
  // The likeliest others by the page's ASCII words (the first of equals).
  for (const int m : Spoken(g)) {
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
}

// The languages go through the pairs side by side, each summing them in order.
double PageReadings::Score(size_t g, size_t from, size_t to, double* each) const {
  const ScoredReading& reading = readings_[g];
  const size_t languages = std::min(to, reading.leaderCount);
  if (from >= languages) return -1e300;
  const std::span<const LanguageModel> models = LanguageModels();
  std::array<const LanguageModel*, kLeaders> model{};
  std::array<double, kLeaders> sum{};
  for (size_t i = from; i < languages; ++i)
    model[i] = &models[static_cast<size_t>(reading.leaders[i])];
  for (const UnitPair& p : scan_->pairs) {
    std::uint8_t symbol;
    const std::uint32_t tokens = TokensOf(*reading.units, p, symbol);
    for (size_t i = from; i < languages; ++i)
      sum[i] += p.count * PairValue(*model[i], tokens, symbol, space_);
  }
  double best = -1e300;
  for (size_t i = from; i < languages; ++i) {
    if (each != nullptr) each[i] = sum[i] - reading.penalty;
    best = std::max(best, sum[i] - reading.penalty);
  }
  return best;
}

double PageReadings::WordsFit(size_t g, size_t leader) const {
  const ScoredReading& reading = readings_[g];
  if (!pageLanguageKnown_ || leader >= reading.leaderCount) return -1e300;
  return pageLanguage_[static_cast<size_t>(reading.leaders[leader])];
}

// The languages go through the pairs side by side, so that their look-ups overlap; one leaves
// once its sum is below the bar (no pair scores above 0).
bool PageReadings::Reaches(size_t g, double threshold) const {
  const ScoredReading& reading = readings_[g];
  const double bar = threshold + reading.penalty;
  const std::span<const LanguageModel> models = LanguageModels();
  std::array<const LanguageModel*, kLeaders> model{};
  std::array<double, kLeaders> sum{};
  size_t live = reading.leaderCount;
  for (size_t i = 0; i < live; ++i) model[i] = &models[static_cast<size_t>(reading.leaders[i])];
  const std::vector<UnitPair>& pairs = scan_->pairs;
  for (size_t k = 0; k < pairs.size() && live > 0; ++k) {
    std::uint8_t symbol;
    const std::uint32_t tokens = TokensOf(*reading.units, pairs[k], symbol);
    for (size_t i = 0; i < live;) {
      sum[i] += pairs[k].count * PairValue(*model[i], tokens, symbol, space_);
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
}

}  // namespace veltorin::detect
