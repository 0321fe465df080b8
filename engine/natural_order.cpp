#include "engine/natural_order.hpp"

#include <cstddef>

namespace veltorin {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The end of the digit run that starts at `from`.
std::size_t DigitRunEnd(std::string_view text, std::size_t from) {
  while (from < text.size() && IsDigit(text[from])) ++from;
  return from;
}

// Compares two digit runs by their numbers, of any length: -1, 0 or 1.
int CompareNumbers(std::string_view a, std::string_view b) {
  auto significant = [](std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
  };
  a = significant(a);
  b = significant(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int bytes = a.compare(b);
  return bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const std::size_t aEnd = DigitRunEnd(a, i);
      const std::size_t bEnd = DigitRunEnd(b, j);
      const int numbers = CompareNumbers(a.substr(i, aEnd - i), b.substr(j, bEnd - j));
      if (numbers != 0) return numbers < 0;
      i = aEnd;
      j = bEnd;
      continue;
    }
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[j]);
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return j < b.size();  // the shorter one, a prefix, first
  return a < b;  // equal as numbers and bytes: the plain byte order decides
}

}  // namespace veltorin
