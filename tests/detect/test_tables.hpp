#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "detect/charset_detect.hpp"

namespace veltorin::detect::test {

// The catalog of a folder's tables, as the engine loads them.
CharsetCatalog LoadCatalog(const std::string& folder);
// The shipped tables' catalog.
const CharsetCatalog& Shipped();

// The code points of UTF-8 text.
std::u32string CodePoints(std::string_view utf8);
// UTF-8 text written in a table, or none when the table lacks one of its characters.
std::optional<std::string> TryEncode(std::string_view utf8, const CharsetInfo& table);

}  // namespace veltorin::detect::test
