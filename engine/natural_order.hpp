#pragma once

#include <string_view>

namespace veltorin {

// Natural order of names: a run of digits compares by its number (ISO-8859-2 before
// ISO-8859-10, CP437 before CP1250), everything else by unsigned byte. A digit run sits among the
// other bytes where its digits would. Names that differ only in leading zeros ("a01", "a1") fall
// back to byte order, so this is a strict total order.
[[nodiscard]] bool NaturalLess(std::string_view a, std::string_view b);

}  // namespace veltorin
