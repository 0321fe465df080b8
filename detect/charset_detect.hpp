#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detect/tuning.hpp"  // kSureConfidence: below it a statistical verdict is unsure
#include "engine/entity_table.hpp"

namespace veltorin::detect {

// One charset table as the detector sees it: which high bytes it has and the code point each one
// stands for (0 where the table's text for the byte is not a single character or entity).
struct CharsetInfo {
  std::string name;
  std::array<bool, 128> has{};
  std::array<char32_t, 128> codePoint{};
};

struct PreparedCatalog;

// A table the engine loaded, and its name.
struct NamedTable {
  std::string_view name;
  const EntityTable& table;
};

// The tables a verdict may name.
class CharsetCatalog {
 public:
  CharsetCatalog() = default;
  // The catalog of loaded tables (each name once). A table's text for a byte stands for one code
  // point when it is a single character or one HTML character reference. Keeps no reference to
  // the tables.
  explicit CharsetCatalog(std::span<const NamedTable> tables);

  // By name.
  [[nodiscard]] const std::vector<CharsetInfo>& Charsets() const { return charsets_; }
  [[nodiscard]] const CharsetInfo* Find(std::string_view name) const;

 private:
  std::vector<CharsetInfo> charsets_;
  // How each table reads a page's units and which languages it writes, worked out once for
  // every verdict.
  std::shared_ptr<const PreparedCatalog> prepared_;
  friend const PreparedCatalog& Prepared(const CharsetCatalog& catalog);
};

struct CharsetVerdict {
  // Binary, Utf16, Utf32 and Mixed: not 8-bit text, and no table's to convert.
  // DeclaredLate: a meta after the first 1024 bytes, where no label comes before.
  enum class How {
    Declared,
    DeclaredLate,
    Statistics,
    Utf8,
    Ascii,
    Unsure,
    Binary,
    Utf16,
    Utf32,
    Mixed
  };
  // A table name, "UTF-8" or "ASCII"; "UTF-16LE", "UTF-16BE", "UTF-32LE" or "UTF-32BE"; "UTF-8"
  // when mixed; empty when unsure or binary.
  std::string charset;
  How how = How::Unsure;
  int confidence = 0;  // 0-100
  // The likeliest table, also when unsure (empty when no table fits the bytes at all).
  std::string bestGuess;
  // Binary: the format its signature names ("gzip", "PNG", "PDF"); empty when only its NUL or
  // control bytes tell.
  std::string format;
  // Mixed: the high bytes that are not part of a UTF-8 character.
  std::size_t strayBytes = 0;
};

// Whether a verdict names a table to convert with (Declared, DeclaredLate, Statistics).
[[nodiscard]] constexpr bool NamesTable(CharsetVerdict::How how) {
  return how == CharsetVerdict::How::Declared || how == CharsetVerdict::How::DeclaredLate ||
         how == CharsetVerdict::How::Statistics;
}

// Decides which table a file's bytes are written in. First whether they are 8-bit text at all
// (binary, UTF-16 and UTF-32 are not); then ASCII, and UTF-8 whole or with a few stray 8-bit
// bytes (mixed); then the page's own label (meta tags, XML declaration, a header set by PHP or ASP
// code, by `fileName`'s extension), then letter statistics. Thread-safe; the catalog must outlive
// the call only.
[[nodiscard]] CharsetVerdict DetectCharset(std::string_view bytes, std::string_view fileName,
                                           const CharsetCatalog& catalog);

// The table name a label means, as browsers map labels to encodings ("latin1" -> "CP1252",
// "koi8-u" -> "KOI8-U", "utf-8" -> "UTF-8"); empty for an unknown label or one without a table.
// Letter case and surrounding white space do not count.
[[nodiscard]] std::string TableForLabel(std::string_view label);

// Every label (lower case) that means a table, with the table's name.
struct TableLabel {
  std::string_view label;
  std::string_view table;
};
[[nodiscard]] std::vector<TableLabel> TableLabels();

// "declared", "declared-late", "statistics", "utf-8", "ascii", "unsure", "binary", "utf-16",
// "utf-32" or "mixed".
[[nodiscard]] std::string_view HowName(CharsetVerdict::How how);

}  // namespace veltorin::detect
