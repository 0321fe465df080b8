#include "cli/name_quoting.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cli/utf8_check.hpp"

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
