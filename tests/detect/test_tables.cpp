/*
 * Loads charset tables into a catalog, and turns UTF-8 text into a table's bytes by decoding it to
 * code points and searching the table for each one above ASCII.
 */
#include "tests/detect/test_tables.hpp"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/charset_table.hpp"
#include "engine/entity_table.hpp"

namespace veltorin::detect::test {

CharsetCatalog LoadCatalog(const std::string& folder) {
  FileSystem fs;
  std::vector<std::unique_ptr<EntityTable>> tables;
  std::vector<NamedTable> named;
  // The names outlive the catalog's making: the named tables point into them.
  const std::vector<std::string> names = ListCharsets(fs, folder);
  for (const std::string& name : names) {
    tables.push_back(std::make_unique<EntityTable>());
    // A table that fails to load marks the running test as failed, yet it still goes into the
    // catalog.
    if (!LoadCharsetTable(fs, folder, name, *tables.back()).loaded()) ADD_FAILURE() << name;
    named.push_back({name, *tables.back()});
  }
  return CharsetCatalog(named);
}

const CharsetCatalog& Shipped() {
  static const CharsetCatalog catalog = LoadCatalog(VELTORIN_CHARSET_DIR);
  return catalog;
}

std::u32string CodePoints(std::string_view utf8) {
  std::u32string out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto size = static_cast<std::int32_t>(utf8.size());
  for (std::int32_t i = 0; i < size;) {
    UChar32 c;
    // U8_NEXT moves i past the sequence and makes c negative when it is malformed, so bad input
    // becomes U+FFFD and the loop goes on.
    U8_NEXT(bytes, i, size, c);
    out += c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
  }
  return out;
}

std::optional<std::string> TryEncode(std::string_view utf8, const CharsetInfo& table) {
  std::string out;
  for (const char32_t cp : CodePoints(utf8)) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    // Slot i stands for byte 0x80 + i: a character found at slot 0x69 is written as 0xE9. The
    // lowest matching slot wins.
    size_t i = 0;
    while (i < 128 && !(table.has[i] && table.codePoint[i] == cp)) ++i;
    if (i == 128) return std::nullopt;
    out += static_cast<char>(0x80 + i);
  }
  return out;
}

}  // namespace veltorin::detect::test
