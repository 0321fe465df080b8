#pragma once

#include <string_view>

#include "detect/charset_detect.hpp"

namespace veltorin::detect::test {

// The verdict DetectCharset gives, worked out without pruning: the page read unit by unit, every
// reading ranked and scored in every one of its languages, the label checked against all of them
// in full. Slow, and meant to be plainly right.
CharsetVerdict ReferenceVerdict(std::string_view bytes, std::string_view fileName,
                                const CharsetCatalog& catalog);

}  // namespace veltorin::detect::test
