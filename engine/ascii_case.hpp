#pragma once

#include <algorithm>
#include <string_view>

namespace veltorin {

// Letter case of ASCII only: markup names, charset names and labels are ASCII, and a byte above
// 0x7F is the same in every case (no locale decides otherwise).
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace veltorin
