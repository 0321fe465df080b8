// The tables a verdict may name, from the tables the engine loaded.

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <system_error>

#include "detect/charset_detect.hpp"
#include "detect/detect_internal.hpp"

namespace veltorin::detect {
namespace {

struct EntityRow {
  std::string_view name;
  char32_t codePoint;
};

constexpr EntityRow kEntities[] = {
#include "detect/html_entities.inc"
};

// The one character a table's text for a byte stands for: a single UTF-8 character or one HTML
// character reference ("&eacute;", "&#233;", "&#xE9;"). 0 for anything else.
char32_t ValueCodePoint(std::string_view value) {
  if (value.size() >= 3 && value.front() == '&' && value.back() == ';') {
    const std::string_view body = value.substr(1, value.size() - 2);
    if (body.size() < 2 || body[0] != '#') return EntityCodePoint(body);
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    std::uint32_t cp = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
    const bool whole = error == std::errc() && end == digits.data() + digits.size();
    return whole && digits.size() <= 8 && cp <= 0x10FFFF ? cp : 0;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
  const auto size = static_cast<std::int32_t>(std::min<size_t>(value.size(), 8));
  std::int32_t at = 0;
  UChar32 c = -1;
  if (size > 0) U8_NEXT(bytes, at, size, c);
  return c >= 0 && static_cast<size_t>(at) == value.size() ? static_cast<char32_t>(c) : 0;
}

// Signs that ordinary pages use apart from words and translations seldom do: a no-break space,
// currency, §, ©, ®, °, ±, ·, ×, ÷, dashes, bullets, ellipses, ™. Quotes are left to the models,
// which have them from the translations.
bool IsCommonSign(char32_t cp) {
  switch (cp) {
    case 0xA0:
    case 0xA2:
    case 0xA3:
    case 0xA5:
    case 0xA7:
    case 0xA9:
    case 0xAE:
    case 0xB0:
    case 0xB1:
    case 0xB7:
    case 0xD7:
    case 0xF7:
    case 0x2013:
    case 0x2014:
    case 0x2022:
    case 0x2026:
    case 0x20AC:
    case 0x2122:
      return true;
    default:
      return false;
  }
}

// A sign that text never has beside a letter, where a wrong table reads a letter: box drawing,
// math, a spacing accent, a fraction, ¤. Not the common signs, which a page may write right after
// a word (Acme™, 20°C), superscript digits (m²) or the acute accent, typed for an apostrophe.
bool IsOddSign(char32_t cp) {
  if (IsCommonSign(cp) || cp == 0xB4 || cp == 0xB2 || cp == 0xB3 || cp == 0xB9) return false;
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  if ((mask & U_GC_SC_MASK) != 0) return cp == 0xA4;
  return (mask & (U_GC_SM_MASK | U_GC_SK_MASK | U_GC_SO_MASK | U_GC_NO_MASK)) != 0;
}

// Tables to prefer when several read a page alike.
constexpr std::string_view kPreferred[] = {
    "CP1252",     "CP1250",      "CP1251",      "CP1253",      "CP1254",      "CP1255",
    "CP1256",     "CP1257",      "CP1258",      "CP874",       "KOI8-R",      "KOI8-U",
    "CP866",      "ISO-8859-15", "ISO-8859-1",  "ISO-8859-2",  "ISO-8859-5",  "ISO-8859-7",
    "ISO-8859-9", "ISO-8859-13", "ISO-8859-16", "ISO-8859-4",  "ISO-8859-10", "ISO-8859-14",
    "ISO-8859-3", "ISO-8859-8",  "ISO-8859-6",  "ISO-8859-11", "MacRoman",    "CP850",
    "CP437",      "CP852",
};

// A table's bounds (see TableBounds), from its units and languages.
TableBounds BuildBounds(const PreparedTable& table) {
  TableBounds bounds;
  const std::span<const LanguageModel> models = LanguageModels();
  std::vector<int> spoken;
  LanguagesIn(table.languages.data(), table.languages.size(), models.size(), spoken);
  // Units with the same token, sign or not, share a class: the case and script flags do not
  // change a pair's value.
  constexpr std::uint32_t kCaseAndScript = kUnitLower | kUnitUpper | kUnitLatin | kUnitNonLatin;
  std::vector<std::uint32_t> classUnit;
  for (size_t u = 0; u < table.units.size(); ++u) {
    const std::uint32_t unit = table.units[u] & ~kCaseAndScript;
    const auto found = std::find(classUnit.begin(), classUnit.end(), unit);
    bounds.classOf[u] = static_cast<std::uint8_t>(found - classUnit.begin());
    if (found == classUnit.end()) classUnit.push_back(unit);
  }
  const size_t width = classUnit.size();
  auto tokenOf = [&](size_t c) {
    return static_cast<std::uint16_t>(classUnit[c] >> kUnitTokenShift);
  };
  // A part's languages, as many parts as it takes to keep each to kPartLanguages, sizes evened.
  const size_t parts =
      spoken.size() > kPartLanguages ? (spoken.size() + kPartLanguages - 1) / kPartLanguages : 0;
  auto partOf = [&](size_t i) { return parts > 0 ? i * parts / spoken.size() : 0; };
  bounds.partLanguages.assign(parts, {});
  for (size_t i = 0; i < spoken.size() && parts > 0; ++i)
    bounds.partLanguages[partOf(i)].push_back(spoken[i]);
  // For each language: its rows, each read at the classes' tokens, then every class's row of
  // its part's best values raised to its token's row, whole rows at a time.
  const size_t square = width * width;
  std::vector<float> best(square * std::max<size_t>(parts, 1), -1e30f);
  std::vector<float> rows;
  std::vector<std::uint8_t> column(width);
  for (size_t i = 0; i < spoken.size(); ++i) {
    const LanguageModel* model = &models[static_cast<size_t>(spoken[i])];
    for (size_t c = 0; c < width; ++c) column[c] = model->local[tokenOf(c)];
    rows.resize(model->width * width);
    for (size_t local = 0; local < model->width; ++local) {
      const float* next = model->next + model->width * local;
      for (size_t b = 0; b < width; ++b) rows[width * local + b] = next[column[b]];
    }
    float* partBest = best.data() + partOf(i) * square;
    for (size_t a = 0; a < width; ++a) {
      float* out = partBest + width * a;
      const float* row = rows.data() + width * column[a];
      for (size_t b = 0; b < width; ++b) out[b] = std::max(out[b], row[b]);
    }
  }
  const std::uint16_t space = TokenId(TokenFor(U' '));
  // Rounded up, so that a sum of cells stays a bound; a value below the lowest cell is kept at
  // it, which only weakens the bound.
  auto fill = [&](const float* values, std::int8_t* cells) {
    for (size_t a = 0; a < width; ++a) {
      for (size_t b = 0; b < width; ++b) {
        const double value = WithSignAllowance(values[width * a + b], tokenOf(a), tokenOf(b),
                                               SignsOf(classUnit[a], classUnit[b]), space);
        cells[width * a + b] =
            static_cast<std::int8_t>(std::clamp(std::ceil(kBoundScale * value), -128.0, 0.0));
      }
    }
  };
  bounds.width = width;
  bounds.whole.resize(square);
  // (Padded for a whole vector's load at the last cell, as the prune step loads them.)
  bounds.parts.resize(parts > 0 ? square * parts + 16 : 0);
  std::vector<std::int8_t> cells(square);
  for (size_t part = 0; part < parts; ++part) {
    fill(best.data() + part * square, cells.data());
    for (size_t k = 0; k < square; ++k) bounds.parts[parts * k + part] = cells[k];
    // The whole bound is the best of its parts'.
    for (size_t k = 0; k < square; ++k) best[k] = std::max(best[k], best[part * square + k]);
  }
  fill(best.data(), bounds.whole.data());
  return bounds;
}

// The languages a table can write: those of which it has nearly all the letters, by count.
std::vector<std::uint64_t> LanguagesOf(const CharsetInfo& info) {
  const std::span<const LanguageModel> models = LanguageModels();
  std::vector<char> written(TokenCount() + 1, 0);  // by token
  for (size_t i = 0; i < 128; ++i) {
    if (info.has[i] && info.codePoint[i] != 0) written[TokenId(TokenFor(info.codePoint[i]))] = 1;
  }
  std::vector<std::uint64_t> languages((models.size() + 63) / 64, 0);
  for (size_t m = 0; m < models.size(); ++m) {
    double covered = 0;
    for (const LetterShare& letter : models[m].nonAsciiLetters) {
      if (written[letter.token] != 0) covered += letter.share;
    }
    if (covered >= kCovered) languages[m / 64] |= std::uint64_t{1} << (m % 64);
  }
  return languages;
}

// `ascii`: the ASCII units, which every table reads alike.
PreparedTable PrepareTable(const CharsetInfo& info, const std::array<std::uint32_t, 128>& ascii) {
  PreparedTable table;
  table.languages = LanguagesOf(info);
  for (size_t i = 0; i < 128; ++i) {
    if (info.has[i]) table.has[i / 64] |= std::uint64_t{1} << (i % 64);
    table.units[i] = ascii[i];
    table.units[128 + i] = PackReading(ReadCodePoint(info.codePoint[i]));
  }
  table.iso = info.name.rfind("ISO-8859-", 0) == 0;
  table.preference = static_cast<int>(
      std::find(std::begin(kPreferred), std::end(kPreferred), info.name) - std::begin(kPreferred));
  table.lazyBounds = std::make_shared<PreparedTable::LazyBounds>();
  return table;
}

}  // namespace

struct PreparedTable::LazyBounds {
  enum State : int { kNotBegun, kBeingMade, kMade };
  std::atomic<int> state{kNotBegun};
  TableBounds bounds;
  const std::vector<PreparedTable>* siblings =
      nullptr;  // the catalog's tables, this one among them

  // Makes the bounds where nobody has begun them; false where somebody has.
  bool TryMake(const PreparedTable& table) {
    int expected = kNotBegun;
    if (!state.compare_exchange_strong(expected, kBeingMade, std::memory_order_acq_rel))
      return false;
    try {
      bounds = BuildBounds(table);
    } catch (...) {
      state.store(kNotBegun, std::memory_order_release);  // (no memory) the next to want them tries
      state.notify_all();
      throw;
    }
    state.store(kMade, std::memory_order_release);
    state.notify_all();
    return true;
  }
};

namespace {

// Makes the bounds of a table nobody has begun; false where every table's are begun. The first
// verdicts of a run, on every worker at once, want the same tables: those that would wait for a
// table another worker is making make the next ones meanwhile, without threads of their own.
bool MakeAnother(const std::vector<PreparedTable>& tables) {
  for (const PreparedTable& table : tables) {
    try {
      if (table.lazyBounds->TryMake(table)) return true;
    } catch (...) {
      return false;  // (no memory) only waiting, then
    }
  }
  return false;
}

}  // namespace

const TableBounds& PreparedTable::Bounds() const {
  LazyBounds& lazy = *lazyBounds;
  for (;;) {
    const int state = lazy.state.load(std::memory_order_acquire);
    if (state == LazyBounds::kMade) return lazy.bounds;
    if (state == LazyBounds::kNotBegun) {
      if (lazy.TryMake(*this)) return lazy.bounds;
      continue;
    }
    if (lazy.siblings == nullptr || !MakeAnother(*lazy.siblings))
      lazy.state.wait(LazyBounds::kBeingMade, std::memory_order_acquire);
  }
}

namespace {

std::shared_ptr<const PreparedCatalog> Prepare(const std::vector<CharsetInfo>& charsets) {
  auto prepared = std::make_shared<PreparedCatalog>();
  // The ASCII units read alike in every table (0, which the scan never makes, as a space).
  std::array<std::uint32_t, 128> ascii{};
  for (size_t i = 0; i < 128; ++i)
    ascii[i] = PackReading(ReadCodePoint(i == 0 ? U' ' : static_cast<char32_t>(i)));
  const size_t count = charsets.size();
  prepared->tables.resize(count);
  // The tables' languages and readings (their bounds wait for a verdict).
  for (size_t t = 0; t < count; ++t) {
    prepared->tables[t] = PrepareTable(charsets[t], ascii);
    prepared->tables[t].lazyBounds->siblings = &prepared->tables;
  }
  prepared->differ.assign(count * count, {0, 0});
  for (size_t t = 0; t < count; ++t) {
    for (size_t u = t + 1; u < count; ++u) {
      std::array<std::uint64_t, 2> differ{};
      for (size_t i = 0; i < 128; ++i) {
        const bool other = charsets[t].codePoint[i] != charsets[u].codePoint[i];
        differ[i / 64] |= std::uint64_t{other} << (i % 64);
      }
      prepared->differ[count * t + u] = prepared->differ[count * u + t] = differ;
    }
  }
  return prepared;
}

}  // namespace

std::uint32_t PackReading(const Reading& reading) {
  return static_cast<std::uint32_t>(reading.token) << kUnitTokenShift |
         (reading.lower ? kUnitLower : 0u) | (reading.upper ? kUnitUpper : 0u) |
         (reading.latin ? kUnitLatin : 0u) | (reading.nonLatin ? kUnitNonLatin : 0u) |
         (reading.symbol ? kUnitSymbol : 0u) | (reading.odd ? kUnitOdd : 0u) |
         (reading.mark ? kUnitMark : 0u) | (reading.raised ? kUnitRaised : 0u);
}

Reading ReadCodePoint(char32_t cp) {
  Reading r;
  if (cp == 0) {
    r.token = TokenId(0xFFFD);
    return r;
  }
  const auto c = static_cast<UChar32>(cp);
  r.token = TokenId(TokenFor(cp));
  r.upper = u_isupper(c) != 0;
  r.lower = u_islower(c) != 0;
  if (cp < 0x80) {
    r.latin = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  } else if (u_isalpha(c)) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    r.nonLatin = script != USCRIPT_LATIN && script != USCRIPT_COMMON && script != USCRIPT_INHERITED;
  } else if ((U_GET_GC_MASK(c) & U_GC_M_MASK) != 0) {
    // A mark of a script (Thai), not one that any letter takes (U+0300-036F), beside an ASCII
    // letter mixes scripts as its letters would.
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    r.mark = true;
    r.nonLatin = script != USCRIPT_LATIN && script != USCRIPT_COMMON && script != USCRIPT_INHERITED;
  } else {
    r.symbol = IsCommonSign(cp);
    r.odd = IsOddSign(cp);
    r.raised = cp == 0xB2 || cp == 0xB3 || cp == 0xB9;
  }
  return r;
}

const PreparedCatalog& Prepared(const CharsetCatalog& catalog) {
  static const PreparedCatalog empty;
  return catalog.prepared_ ? *catalog.prepared_ : empty;
}

char32_t EntityCodePoint(std::string_view name) {
  const auto it =
      std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                       [](const EntityRow& row, std::string_view key) { return row.name < key; });
  return it != std::end(kEntities) && it->name == name ? it->codePoint : 0;
}

CharsetCatalog::CharsetCatalog(std::span<const NamedTable> tables) {
  for (const NamedTable& named : tables) {
    CharsetInfo& info = charsets_.emplace_back();
    info.name = named.name;
    for (size_t i = 0; i < 128; ++i) {
      const std::string* text = named.table.Replacement(static_cast<unsigned char>(0x80 + i));
      info.has[i] = text != nullptr;
      info.codePoint[i] = text != nullptr ? ValueCodePoint(*text) : 0;
    }
  }
  // By name, so that a verdict does not depend on the order the tables came in.
  std::sort(charsets_.begin(), charsets_.end(),
            [](const CharsetInfo& a, const CharsetInfo& b) { return a.name < b.name; });
  prepared_ = Prepare(charsets_);
}

const CharsetInfo* CharsetCatalog::Find(std::string_view name) const {
  for (const CharsetInfo& info : charsets_) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

}  // namespace veltorin::detect
