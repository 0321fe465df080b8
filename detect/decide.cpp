// The decide step, and the verdict's steps in their order: the label checked against the other
// readings, the readings scored, ICU's vote where two come close, and the verdict.

#include <unicode/ucsdet.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "detect/statistics.hpp"

namespace veltorin::detect {
namespace {

// Whether a table's reading of the page (`units`) is text, not plainly something else
// (PlainlyNotText): from the scan's keys, which need not be gathered.
bool ReadingIsText(const std::array<std::uint32_t, 256>& units, const PageScan& scan) {
  TextEvidence evidence;
  for (const std::uint32_t key : scan.keys) evidence.Add(units, key >> 16, key & 0xFFFF, 1);
  return !PlainlyNotText(evidence, scan.pairCount);
}

// Whether a label whose reading is not text stands (one whose reading is text does: a label is
// never overruled for how its language scores): no other reading overrules it (Overrules) in any
// of its languages; each is checked against the bar of the declared reading's score raised by
// OverruleMargin(). The declared reading is scored in its first language, and in its next ones
// only when a reading reaches the bar that sets: a reading below a lower bar is below the full
// one. Most readings are below the bar by their tables' bounds alone, unranked; no pair scores
// above 0, so the score left reachable, pair by pair, can only fall.
bool LabelStands(PageReadings& readings, size_t declared, size_t pairCount) {
  readings.RankFirst(declared);
  double declaredScore = readings.Score(declared, 0, 1);
  size_t declaredScored = 1;
  auto bar = [&] { return declaredScore + OverruleMargin(pairCount); };
  for (size_t g = 0; g < readings.size(); ++g) {
    if (g == declared) continue;
    if (!readings.Pairs().empty() && BoundBelow(readings, g, bar(), true)) continue;
    readings.Rank(g);
    while (readings.Reaches(g, bar())) {
      readings.Rank(declared);
      if (declaredScored >= readings.LeaderCount(declared)) return false;
      declaredScore =
          std::max(declaredScore, readings.Score(declared, declaredScored, declaredScored + 1));
      ++declaredScored;
    }
  }
  return true;
}

// Each reading's score: in its first two languages, then in all its kLeaders when within
// kCloseNats of the best (the declared one, `declared`, always). With `prune` (no label to check)
// the likeliest readings by their tables' bounds are scored first, and one whose bound is below the
// best score so far by kCloseNats is left out (at -1e300): it could neither lead nor come close,
// and leaves a verdict that far ahead sure whatever its score. (A label overruled is scored in
// full: its score is wanted.)
std::vector<double> ScoreReadings(PageReadings& readings, int declared, bool prune,
                                  std::vector<LanguageScores>& scored) {
  std::vector<double> score(readings.size(), -1e300);
  scored.assign(readings.size(), LanguageScores{});
  thread_local std::vector<size_t> order;
  if (prune) {
    ByLikelihood(readings, order);
  } else {
    order.resize(readings.size());
    for (size_t g = 0; g < order.size(); ++g) order[g] = g;
  }
  double best = -1e300;
  for (const size_t g : order) {
    // (The parts' bounds seldom leave out a reading here that the whole one keeps.)
    if (prune && best > -1e300 && BoundBelow(readings, g, best - kCloseNats, false)) continue;
    readings.Rank(g);
    score[g] = readings.Score(g, 0, 2, scored[g].score.data());
    best = std::max(best, score[g]);
  }
  for (size_t g = 0; g < readings.size(); ++g) {
    if (static_cast<int>(g) != declared && score[g] < best - kCloseNats) continue;
    score[g] = std::max(score[g], readings.Score(g, 2, kLeaders, scored[g].score.data()));
  }
  for (size_t g = 0; g < readings.size(); ++g) {
    for (size_t i = 0; i < kLeaders; ++i) scored[g].fit[i] = readings.WordsFit(g, i);
  }
  return score;
}

// The best reading (the first of equals), and its lead over the next; 0 when it is alone.
double Lead(const std::vector<double>& score, size_t& best) {
  best = 0;
  for (size_t g = 1; g < score.size(); ++g) {
    if (score[g] > score[best]) best = g;
  }
  double second = -1e300;
  for (size_t g = 0; g < score.size(); ++g) {
    if (g != best) second = std::max(second, score[g]);
  }
  return score.size() == 1 ? 0.0 : score[best] - second;
}

int ConfidenceFor(const Statistics& stats) {
  if (stats.alone) return 100;
  return static_cast<int>(
      std::lround(100.0 * (1.0 - std::exp(-stats.lead * std::log(2.0) / kConfidenceScale))));
}

}  // namespace

WordsVote AddWordsVote(const std::vector<LanguageScores>& scored, std::vector<double>& score) {
  size_t best = 0;
  if (score.size() <= 1 || Lead(score, best) >= kCloseNats) return {};
  const double close = score[best] - kCloseNats;
  double bestFit = -1e300;
  for (size_t g = 0; g < score.size(); ++g) {
    if (score[g] < close) continue;
    for (size_t i = 0; i < kLeaders; ++i) {
      if (scored[g].score[i] > -1e300) bestFit = std::max(bestFit, scored[g].fit[i]);
    }
  }
  if (bestFit <= -1e300) return {};
  // The page's words (Italian) tell a letter of its language (à) from the same byte of a table
  // that does not write it (ā, ą), where the few pairs of one high byte do not. Each of a
  // reading's languages is weighed, not only the one its letters suit best: a Basque page's é
  // reads best as Hungarian, and its words are Basque. Limited, the words do not overrule the
  // letters of a word they do not know (Spanish ¡ on a Basque page); counted in full they must
  // not favour another reading either (Welsh words around a ŵ that another table reads as ð).
  WordsVote vote;
  double fullScore = -1e300;
  thread_local std::vector<char> near;
  near.assign(score.size(), 0);
  for (size_t g = 0; g < score.size(); ++g) {
    if (score[g] < close) continue;
    near[g] = 1;
    double limited = -1e300, full = -1e300;
    for (size_t i = 0; i < kLeaders; ++i) {
      if (scored[g].score[i] <= -1e300) continue;
      const double worse = bestFit - scored[g].fit[i];
      limited = std::max(limited, scored[g].score[i] - std::min(worse, kWordsWeight));
      full = std::max(full, scored[g].score[i] - worse);
    }
    score[g] = limited;
    if (vote.best < 0 || full > fullScore) {
      vote.best = static_cast<int>(g);
      fullScore = full;
    }
  }
  vote.apart = 1e300;
  for (size_t g = 0; g < score.size(); ++g) {
    if (!near[g] || static_cast<int>(g) == vote.best) continue;
    for (size_t i = 0; i < kLeaders; ++i) {
      if (scored[g].score[i] > -1e300)
        vote.apart = std::min(vote.apart, bestFit - scored[g].fit[i]);
    }
  }
  return vote;
}

std::pair<int, int> IcuChoice(std::string_view bytes, const CharsetCatalog& catalog,
                              const std::vector<char>& fits) {
  // Opening a detector costs more than most pages take to detect: one a thread, kept.
  thread_local const std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector = [] {
    UErrorCode openStatus = U_ZERO_ERROR;
    UCharsetDetector* opened = ucsdet_open(&openStatus);
    if (U_FAILURE(openStatus)) opened = nullptr;
    if (opened != nullptr) ucsdet_enableInputFilter(opened, true);
    return std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)>(opened, ucsdet_close);
  }();
  if (!detector) return {-1, 0};
  UErrorCode status = U_ZERO_ERROR;
  // The detector's cost grows with its text, and only the words with high bytes tell the
  // readings apart: it is given those, up to kIcuText bytes.
  thread_local std::string words;
  words.clear();
  size_t wordEnd = 0;
  auto inWord = [&](size_t i) {
    return static_cast<unsigned char>(bytes[i]) >= 0x80 || IsAsciiLetter(bytes[i]);
  };
  const size_t end = std::min(bytes.size(), kScanLimit);
  for (size_t i = NextHighByte(bytes, 0); i < end && words.size() < kIcuText;
       i = NextHighByte(bytes, std::max(i + 1, wordEnd))) {
    size_t from = i;
    while (from > wordEnd && inWord(from - 1)) --from;
    wordEnd = i;
    while (wordEnd < end && inWord(wordEnd)) ++wordEnd;
    words.append(bytes.substr(from, wordEnd - from));
    words += ' ';
  }
  ucsdet_setText(detector.get(), words.data(), static_cast<int32_t>(words.size()), &status);
  int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
  if (U_FAILURE(status)) return {-1, 0};
  for (int32_t i = 0; i < count; ++i) {
    const char* name = ucsdet_getName(matches[i], &status);
    const int confidence = ucsdet_getConfidence(matches[i], &status);
    if (U_FAILURE(status) || name == nullptr) return {-1, 0};
    const std::string table = TableForLabel(name);
    const auto& charsets = catalog.Charsets();
    for (size_t t = 0; t < charsets.size(); ++t) {
      if (fits[t] && charsets[t].name == table) return {static_cast<int>(t), confidence};
    }
  }
  return {-1, 0};
}

int AddIcuVote(std::string_view bytes, const CharsetCatalog& catalog, const Candidates& candidates,
               const std::vector<int>& groupOf, std::vector<double>& score) {
  size_t best = 0;
  if (score.size() <= 1 || Lead(score, best) >= kAskIcuBelow) return -1;
  const auto [table, confidence] = IcuChoice(bytes, catalog, candidates.fits);
  if (table >= 0)
    score[static_cast<size_t>(groupOf[static_cast<size_t>(table)])] +=
        kIcuWeight * confidence / 100.0;
  return table;
}

Statistics Summarize(const CharsetCatalog& catalog, const std::vector<int>& groupOf,
                     const std::vector<double>& score, int icuTable, size_t pairs,
                     WordsVote words) {
  Statistics stats;
  stats.pairs = pairs;
  const PreparedCatalog& prepared = Prepared(catalog);
  size_t bestGroup = 0;
  stats.alone = score.size() == 1;
  stats.lead = Lead(score, bestGroup);
  // The reading the page's words are in, where no other close one is read in their language,
  // takes the lead from one the letters put at most kWordsWeight ahead.
  if (words.best >= 0 && words.best != static_cast<int>(bestGroup) &&
      words.apart >= kWordsSureNats &&
      score[static_cast<size_t>(words.best)] >= score[bestGroup] - kWordsWeight) {
    bestGroup = static_cast<size_t>(words.best);
    stats.wordsLead = true;
  }
  stats.group = groupOf;
  stats.score.assign(groupOf.size(), -1e300);
  for (size_t t = 0; t < groupOf.size(); ++t) {
    if (groupOf[t] >= 0) stats.score[t] = score[static_cast<size_t>(groupOf[t])];
  }
  for (size_t t = 0; t < groupOf.size(); ++t) {
    if (groupOf[t] != static_cast<int>(bestGroup)) continue;
    if (stats.best < 0 || static_cast<int>(t) == icuTable ||
        (stats.best != icuTable &&
         prepared.tables[t].preference <
             prepared.tables[static_cast<size_t>(stats.best)].preference)) {
      stats.best = static_cast<int>(t);
    }
  }
  stats.words = words;
  return stats;
}

Candidates FindCandidates(std::string_view bytes, std::string_view fileName,
                          const CharsetCatalog& catalog, const ByteCensus& census) {
  Candidates candidates;
  const std::uint64_t* present = census.present;
  candidates.present = present;
  candidates.presentCount =
      static_cast<size_t>(std::popcount(present[0]) + std::popcount(present[1]));
  // A table that lacks a byte of the file cannot have written it; nor can an ISO-8859 table,
  // which has no characters at 0x80-0x9F, have written a file with such a byte.
  const bool control = (present[0] & 0xFFFFFFFFu) != 0;  // a byte in 0x80-0x9F
  const auto& charsets = catalog.Charsets();
  const PreparedCatalog& prepared = Prepared(catalog);
  candidates.fits.resize(charsets.size());
  for (size_t t = 0; t < charsets.size(); ++t) {
    const PreparedTable& table = prepared.tables[t];
    candidates.fits[t] = !(control && table.iso) && (present[0] & ~table.has[0]) == 0 &&
                         (present[1] & ~table.has[1]) == 0;
  }
  const DeclaredLabel label = FindDeclaredLabel(bytes, fileName);
  candidates.late = label.label.empty() && !label.late.empty();
  candidates.declaredName = TableForLabel(candidates.late ? label.late : label.label);
  for (size_t t = 0; t < charsets.size(); ++t) {
    if (charsets[t].name == candidates.declaredName && candidates.fits[t])
      candidates.declared = static_cast<int>(t);
  }
  return candidates;
}

Statistics RunStatistics(std::string_view bytes, const CharsetCatalog& catalog,
                         const Candidates& candidates) {
  // A label to check seldom needs the page's ASCII words: they are counted when it does.
  thread_local PageScan scan;
  ScanPage(bytes, candidates.presentCount, candidates.declared < 0, scan);
  // The declared table reads the page as every table of its reading does.
  const PreparedCatalog& prepared = Prepared(catalog);
  if (candidates.declared >= 0 &&
      ReadingIsText(prepared.tables[static_cast<size_t>(candidates.declared)].units, scan)) {
    Statistics stood;
    stood.labelStands = true;
    stood.pairs = scan.pairCount;
    return stood;
  }
  GatherPairs(scan);
  thread_local PageReadings readings;
  readings.Start(bytes, catalog, candidates, scan);
  if (readings.size() == 0) {
    Statistics none;
    none.pairs = scan.pairCount;
    none.group = readings.GroupOf();
    none.score.assign(none.group.size(), -1e300);
    return none;
  }
  const int declared =
      candidates.declared >= 0 ? readings.GroupOf()[static_cast<size_t>(candidates.declared)] : -1;
  if (declared >= 0 && LabelStands(readings, static_cast<size_t>(declared), scan.pairCount)) {
    Statistics stood;
    stood.labelStands = true;
    stood.pairs = scan.pairCount;
    return stood;
  }
  std::vector<LanguageScores> scored;
  std::vector<double> score =
      ScoreReadings(readings, declared, declared < 0 && !scan.pairs.empty(), scored);
  // With a label to check, close readings never overrule it, so neither the words nor ICU have
  // anything to settle.
  const WordsVote words = declared < 0 ? AddWordsVote(scored, score) : WordsVote{};
  const int icuTable =
      declared < 0 ? AddIcuVote(bytes, catalog, candidates, readings.GroupOf(), score) : -1;
  return Summarize(catalog, readings.GroupOf(), score, icuTable, scan.pairCount, words);
}

// The label's table wins unless it cannot have written the bytes, or a reading that is not its
// own overrules it.
CharsetVerdict Decide(const Statistics& stats, const Candidates& candidates,
                      const CharsetCatalog& catalog) {
  using How = CharsetVerdict::How;
  const std::string& declaredName = candidates.declaredName;
  const How declared = candidates.late ? How::DeclaredLate : How::Declared;
  if (stats.labelStands) return MakeVerdict(declaredName, declared, 100, declaredName);
  if (stats.best < 0) return MakeVerdict("", How::Unsure, 0, "");
  const std::string& best = catalog.Charsets()[static_cast<size_t>(stats.best)].name;
  if (candidates.declared >= 0) {
    const auto d = static_cast<size_t>(candidates.declared);
    const auto b = static_cast<size_t>(stats.best);
    if (stats.group[d] == stats.group[b] ||
        !Overrules(stats.score[b], stats.score[d], stats.pairs)) {
      return MakeVerdict(declaredName, declared, 100, declaredName);
    }
  }
  int confidence = ConfidenceFor(stats);
  if (stats.words.best >= 0) {
    // The letters and the page's words counted in full are two views of the page: a verdict
    // that the words would overturn is unsure; one that the letters lean to is sure where the
    // words are in a language that no other close reading is read in (Welsh words, and a ŵ that
    // the other reading, CP1252, makes an Icelandic ð); so is the words' reading where it took
    // the lead (Summarize).
    if (stats.wordsLead) {
      confidence = kSureConfidence;
    } else if (stats.words.best != stats.group[static_cast<size_t>(stats.best)]) {
      confidence = 0;
    } else if (stats.words.apart >= kWordsSureNats && stats.lead >= kConfidenceScale) {
      confidence = std::max(confidence, kSureConfidence);
    }
  }
  if (confidence < kSureConfidence) return MakeVerdict("", How::Unsure, confidence, best);
  return MakeVerdict(best, How::Statistics, confidence, best);
}

std::string_view HowName(CharsetVerdict::How how) {
  switch (how) {
    case CharsetVerdict::How::Declared:
      return "declared";
    case CharsetVerdict::How::DeclaredLate:
      return "declared-late";
    case CharsetVerdict::How::Statistics:
      return "statistics";
    case CharsetVerdict::How::Utf8:
      return "utf-8";
    case CharsetVerdict::How::Ascii:
      return "ascii";
    case CharsetVerdict::How::Unsure:
      return "unsure";
    case CharsetVerdict::How::Binary:
      return "binary";
    case CharsetVerdict::How::Utf16:
      return "utf-16";
    case CharsetVerdict::How::Utf32:
      return "utf-32";
    case CharsetVerdict::How::Mixed:
      return "mixed";
  }
  return "unsure";
}

CharsetVerdict DetectWith(std::string_view bytes, std::string_view fileName,
                          const CharsetCatalog& catalog, StatisticsStep statistics) {
  const ByteCensus census = TakeCensus(bytes);
  if (std::optional<CharsetVerdict> verdict = VerdictOfBytes(bytes, census)) return *verdict;
  const Candidates candidates = FindCandidates(bytes, fileName, catalog, census);
  return Decide(statistics(bytes, catalog, candidates), candidates, catalog);
}

CharsetVerdict DetectCharset(std::string_view bytes, std::string_view fileName,
                             const CharsetCatalog& catalog) {
  return DetectWith(bytes, fileName, catalog, RunStatistics);
}

}  // namespace veltorin::detect
