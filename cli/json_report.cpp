/*
 * Builds the report's JSON text by hand, appending straight to the caller's string. AppendJsonLine
 * and AppendJsonSummary set the order of the members, and small helpers write keys, numbers,
 * strings and paths. Commas are the delicate part: AppendNumber and AppendText put one before
 * their key and so can only follow another member, while AppendKey writes none and leaves it to
 * its caller. Values that come from files pass through AppendJsonString or Base64, which keeps
 * each object on one line of valid UTF-8.
 */
#include "cli/json_report.hpp"

#include <charconv>

#include "cli/name_quoting.hpp"
#include "cli/utf8_check.hpp"

namespace veltorin {
namespace {

// The key isn't escaped, so it must be plain text without quotes or backslashes.
void AppendKey(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void AppendDecimal(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion can't run out of room and its error
  // needs no test.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void AppendNumber(std::string& out, std::string_view key, std::uint64_t value) {
  out += ',';
  AppendKey(out, key);
  AppendDecimal(out, value);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    // A run of bytes that stand for themselves, at once.
    std::size_t plain = at;
    while (plain < text.size()) {
      const auto c = static_cast<unsigned char>(text[plain]);
      // Stops at whatever needs a closer look: control characters, the quote, the backslash and
      // non-ASCII bytes. 0x7F is none of these and is copied as it is.
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++plain;
    }
    out.append(text.substr(at, plain - at));
    at = plain;
    if (at == text.size()) break;
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      char32_t codePoint = 0;
      const std::size_t length = Utf8SequenceAt(text.substr(at), codePoint);
      // Only one byte is passed over, and the next is tried afresh: a stray byte costs one U+FFFD
      // and the valid text behind it is kept.
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        ++at;
      } else {
        out.append(text.substr(at, length));
        at += length;
      }
      // `at` has moved already; falling through would skip a byte.
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
        break;
    }
    ++at;
  }
  out += '"';
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    // Three bytes make 24 bits, read as four groups of six: "Man" gives "TWFu". The casts keep a
    // high byte from being sign-extended over its neighbours.
    const std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16 |
                                static_cast<unsigned char>(bytes[at + 1]) << 8 |
                                static_cast<unsigned char>(bytes[at + 2]);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - at;
  // One byte left fills two characters and two bytes fill three, padded to four: "M" gives "TQ==",
  // "Ma" gives "TWE=".
  if (rest > 0) {
    std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

void AppendText(std::string& out, std::string_view key, std::string_view value) {
  out += ',';
  AppendKey(out, key);
  AppendJsonString(out, value);
}

// {"text":"..."} for a path that is valid UTF-8, else {"bytes":"BASE64"} with its exact bytes.
void AppendPath(std::string& out, std::string_view path) {
  if (IsValidUtf8(path)) {
    out += "{\"text\":";
    AppendJsonString(out, path);
  } else {
    out += "{\"bytes\":\"";
    // The base64 alphabet holds nothing that JSON escapes, so it goes in directly.
    out += Base64(path);
    out += '"';
  }
  out += '}';
}

void AppendNote(std::string& out, const JsonNote& note) {
  out += "{\"kind\":";
  AppendJsonString(out, note.kind);
  // A kind other than "server-code" is written with the members of an .htaccess note.
  if (note.kind == "server-code") {
    AppendNumber(out, "high_bytes", note.highBytes);
  } else {
    out += ',';
    AppendKey(out, "path");
    AppendPath(out, note.path);
    AppendNumber(out, "line", note.line);
    AppendText(out, "directive", note.directive);
    AppendText(out, "charset", note.charset);
  }
  out += '}';
}

}  // namespace

void AppendJsonLine(std::string& out, const JsonFileLine& line) {
  out += "{\"type\":\"file\",";
  AppendKey(out, "path");
  AppendPath(out, line.path);
  out += ',';
  // Starts without a comma, so the caller must have written one. "charset" is written even when
  // there is none, as null; the other three keys are left out when unset.
  auto appendCharsetAndHow = [&] {
    AppendKey(out, "charset");
    if (line.charset) {
      AppendJsonString(out, *line.charset);
    } else {
      out += "null";
    }
    if (line.how) {
      out += ',';
      AppendKey(out, "how");
      AppendJsonString(out, *line.how);
    }
    if (line.bestGuess) {
      out += ',';
      AppendKey(out, "best_guess");
      // Set but empty means that no table fits, which is null; unset means the file wasn't unsure,
      // and then there is no key.
      if (line.bestGuess->empty()) {
        out += "null";
      } else {
        AppendJsonString(out, *line.bestGuess);
      }
    }
    if (line.confidence) {
      // Must not be negative: the cast would turn -1 into a huge number.
      AppendNumber(out, "confidence", static_cast<std::uint64_t>(*line.confidence));
    }
  };
  // A detect line ends here, so its outcome, sizes and notes are not written even if they are set.
  if (line.detect) {
    appendCharsetAndHow();
    if (line.reason) AppendText(out, "reason", *line.reason);
    out += "}\n";
    return;
  }
  AppendKey(out, "outcome");
  AppendJsonString(out, line.outcome);
  out += ',';
  appendCharsetAndHow();
  AppendNumber(out, "bytes_in", line.bytesIn);
  AppendNumber(out, "bytes_out", line.bytesOut);
  // Written in decimal, as JSON has no hex numbers: 0xE9 appears as 233.
  if (line.byte) AppendNumber(out, "byte", *line.byte);
  if (line.position) AppendNumber(out, "position", *line.position);
  if (line.reason) AppendText(out, "reason", *line.reason);
  if (line.to) AppendText(out, "to", *line.to);
  if (line.markup) AppendText(out, "markup", *line.markup);
  if (line.escaped) AppendNumber(out, "escaped", *line.escaped);
  if (line.label) {
    out += ",\"label\":{\"from\":";
    if (line.label->from) {
      AppendJsonString(out, *line.label->from);
    } else {
      out += "null";
    }
    AppendText(out, "how", line.label->how);
    out += '}';
  }
  if (!line.notes.empty()) {
    out += ",\"notes\":[";
    for (std::size_t i = 0; i < line.notes.size(); ++i) {
      if (i > 0) out += ',';
      AppendNote(out, line.notes[i]);
    }
    out += ']';
  }
  out += "}\n";
}

void AppendJsonSummary(std::string& out, const JsonSummary& summary) {
  out += "{\"type\":\"summary\",\"summary\":{\"converted\":";
  // The first member has no comma before it, so its key stands in the literal above and only the
  // digits are added.
  AppendDecimal(out, summary.converted);
  // Depends on the value being set, not on its size: a restore run that restored nothing still
  // shows 0.
  if (summary.restored) AppendNumber(out, "restored", *summary.restored);
  AppendNumber(out, "unchanged", summary.unchanged);
  AppendNumber(out, "skipped", summary.skipped);
  AppendNumber(out, "failed", summary.failed);
  AppendNumber(out, "format", kJsonFormat);
  out += "}}\n";
}

}  // namespace veltorin
