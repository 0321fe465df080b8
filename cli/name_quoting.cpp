/*
 * Decides whether a file name can be printed as it is and quotes it in the manner of C strings if
 * not. Utf8SequenceAt is the one decoder beneath it all: IsValidUtf8 asks it about well-formed
 * text, and PrintableAt adds the test for invisible characters. IsPlainName and QuoteName both
 * rely on PrintableAt, so they agree on which characters need an escape.
 */
#include "cli/name_quoting.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace veltorin {
namespace {

// Characters that print nothing visible yet change what a terminal shows: C1 controls, bidi
// controls, zero-width characters, line and paragraph separators, the byte order mark.
bool IsInvisible(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

bool IsPrintableAscii(unsigned char c) {
  // 0x7F, the DEL control, is left out.
  return c >= 0x20 && c < 0x7F;
}

// The length of the printable character at the start of `text`, or 0 when it is none.
std::size_t PrintableAt(std::string_view text) {
  // `text` must not be empty; the callers check their position against the size first.
  const auto first = static_cast<unsigned char>(text.front());
  if (first < 0x80) return IsPrintableAscii(first) ? 1 : 0;
  char32_t c = 0;
  const std::size_t length = Utf8SequenceAt(text, c);
  return length > 0 && !IsInvisible(c) ? length : 0;
}

// Always three digits, so a digit that follows in the name cannot be read as part of the escape:
// 0x1B becomes \033.
void AppendOctal(std::string& out, unsigned char c) {
  out += '\\';
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

}  // namespace

std::size_t Utf8SequenceAt(std::string_view text, char32_t& codePoint) {
  if (text.empty()) return 0;
  const auto first = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first < 0x80) {
    codePoint = first;
    return 1;
  }
  // 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF only continue a sequence; they
  // end in the last branch.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    codePoint = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    codePoint = first & 0x0F;
    if (first == 0xE0) low = 0xA0;   // overlong
    if (first == 0xED) high = 0x9F;  // surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    codePoint = first & 0x07;
    if (first == 0xF0) low = 0x90;   // overlong
    if (first == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid. From here on a return of 0 leaves a
  // partial value in codePoint, so callers must go by the length.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The narrowed range holds for the second byte only; later ones may be anything from 0x80 to
    // 0xBF.
    if (c < low || c > high) return 0;
    low = 0x80;
    high = 0xBF;
    // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    codePoint = (codePoint << 6) | (c & 0x3F);
  }
  return length;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // ASCII, the common case, eight bytes at a time.
    if (at + 8 <= text.size()) {
      std::uint64_t word = 0;
      // memcpy because the position need not be aligned for a 64-bit read. The mask tests the top
      // bit of each byte, so the byte order does not matter.
      std::memcpy(&word, text.data() + at, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        at += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      ++at;
      continue;
    }
    // Only the length is of use here; the decoder needs somewhere to put the value.
    char32_t codePoint = 0;
    const std::size_t length = Utf8SequenceAt(text.substr(at), codePoint);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool IsPlainName(std::string_view name) {
  // Left bare, such a name could be taken for a quoted one. A quote further in, or a backslash,
  // does not by itself call for quoting, so a"b stays as it is. An empty name is plain too.
  if (!name.empty() && name.front() == '"') return false;
  std::size_t at = 0;
  while (at < name.size()) {
    // The common case first: a run of printable ASCII.
    if (IsPrintableAscii(static_cast<unsigned char>(name[at]))) {
      ++at;
      continue;
    }
    const std::size_t length = PrintableAt(name.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string QuoteName(std::string_view name) {
  if (IsPlainName(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() + 8);
  out += '"';
  std::size_t at = 0;
  while (at < name.size()) {
    const auto c = static_cast<unsigned char>(name[at]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\v':
        out += "\\v";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const std::size_t length = PrintableAt(name.substr(at));
        if (length == 0) {
          // A control byte, or a byte of an invalid or invisible sequence: each byte alone.
          char32_t codePoint = 0;
          // A valid but invisible character is escaped whole, so U+200B becomes \342\200\213. An
          // invalid sequence has length 0, which the max below raises to 1: one byte is escaped,
          // and the loop still moves on.
          const std::size_t sequence = c < 0x80 ? 1 : Utf8SequenceAt(name.substr(at), codePoint);
          for (std::size_t i = 0; i < std::max<std::size_t>(sequence, 1); ++i) {
            AppendOctal(out, static_cast<unsigned char>(name[at + i]));
          }
          at += std::max<std::size_t>(sequence, 1);
          // `at` is already past the bytes handled, so the step at the loop's end must be skipped.
          continue;
        }
        out.append(name.substr(at, length));
        at += length;
        continue;
      }
    }
    // Reached from the short escapes only, each of which stands for one byte.
    ++at;
  }
  out += '"';
  return out;
}

}  // namespace veltorin
