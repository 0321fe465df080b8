#include "engine/char_refs.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace veltorin {
namespace {

struct NamedReference {
  std::string_view name;  // without the '&', with the ';' where the name has one
  char32_t first;
  char32_t second;  // 0 for a name of one code point
};

#include "engine/char_refs.inc"

constexpr char32_t kReplacement = 0xFFFD;

// What a numeric reference to 0x80-0x9F stands for (the HTML standard's table: the
// windows-1252 character); 0 where the code stays as it is.
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const NamedReference* FindName(std::string_view name) {
  const auto* it = std::lower_bound(
      std::begin(kNamedReferences), std::end(kNamedReferences), name,
      [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
  return it != std::end(kNamedReferences) && it->name == name ? it : nullptr;
}

// `text` starts with "&#".
CharacterReference MatchNumeric(std::string_view text) {
  std::size_t i = 2;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const std::size_t digitsFrom = i;
  char32_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit =
        hex ? HexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) break;
    // Past U+10FFFF the value only needs to stay there.
    value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(digit), 0x110000);
  }
  if (i == digitsFrom) return {};  // "&#" or "&#x" without digits is text
  if (i < text.size() && text[i] == ';') ++i;
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    value = kReplacement;
  } else if (value >= 0x80 && value <= 0x9F && kC1Replacements[value - 0x80] != 0) {
    value = kC1Replacements[value - 0x80];
  }
  return {i, {value, 0}, 1};
}

// `text` starts with '&' and an ASCII letter or digit.
CharacterReference MatchNamed(std::string_view text) {
  std::size_t end = 1;
  while (end < text.size() && IsAsciiAlnum(text[end])) ++end;
  const NamedReference* found = nullptr;
  std::size_t length = 0;
  // Names are letters and digits with an optional ';' at the end, so a name with its ';' can only
  // be the whole run of them; a shorter match is a legacy name without one.
  if (end < text.size() && text[end] == ';' && end <= kLongestName) {
    found = FindName(text.substr(1, end));
    length = end + 1;
  }
  for (std::size_t n = std::min(end - 1, kLongestNameWithoutSemicolon); found == nullptr && n > 0;
       --n) {
    found = FindName(text.substr(1, n));
    length = n + 1;
  }
  if (found == nullptr) return {};
  return {length, {found->first, found->second}, static_cast<std::uint8_t>(found->second ? 2 : 1)};
}

}  // namespace

CharacterReference MatchCharacterReference(std::string_view text) {
  if (text.size() < 2 || text[0] != '&') return {};
  if (text[1] == '#') return MatchNumeric(text);
  if (IsAsciiAlnum(text[1])) return MatchNamed(text);
  return {};
}

std::string DecodeCharacterReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char* amp = static_cast<const char*>(std::memchr(text.data() + i, '&', text.size() - i));
    const std::size_t at =
        amp == nullptr ? text.size() : static_cast<std::size_t>(amp - text.data());
    out.append(text, i, at - i);
    if (at == text.size()) break;
    const CharacterReference ref = MatchCharacterReference(text.substr(at));
    if (ref.length == 0) {
      out += '&';
      i = at + 1;
      continue;
    }
    for (std::uint8_t k = 0; k < ref.count; ++k) AppendUtf8(out, ref.codePoints[k]);
    i = at + ref.length;
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace veltorin
