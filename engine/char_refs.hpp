#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltorin {

// One character reference at the start of a text, as the HTML standard's tokenizer reads one in
// text: `&name;` from the full list of named references (the legacy names also without their
// ';', the longest name that matches winning), `&#DDD;` and `&#xHHH;` (the ';' optional). A
// numeric reference to 0, a surrogate or a value above U+10FFFF stands for U+FFFD; one to
// 0x80-0x9F for the windows-1252 character the standard's table gives.
struct CharacterReference {
  std::size_t length = 0;  // bytes it takes; 0 where the text starts with no reference
  char32_t codePoints[2]{};
  std::uint8_t count = 0;  // code points it stands for: 1, or 2 for a few names
};

// The reference at the start of `text` (at an '&'), if one starts there.
[[nodiscard]] CharacterReference MatchCharacterReference(std::string_view text);

// `text` with each character reference replaced by its code points in UTF-8; every other byte,
// an '&' that starts no reference among them, is kept as it is.
[[nodiscard]] std::string DecodeCharacterReferences(std::string_view text);

// Appends the UTF-8 form of a code point of at most U+10FFFF that is no surrogate.
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace veltorin
