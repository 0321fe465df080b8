#include "settings/profile.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "settings/file_replace.hpp"

namespace veltorin {
namespace {

// A value read is cut to this many bytes, like a read into a 2048-byte buffer.
constexpr std::size_t kMaxValueBytes = 2047;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Section and key names match regardless of letter case.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// One line of the file, kept exactly as it was: `text` holds the line without its end,
// `end` the end itself ("\n", "\r\n" or, for the last line, possibly nothing).
struct Line {
  std::string_view text;
  std::string_view end;
};

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t newline = content.find('\n', start);
    if (newline == std::string_view::npos) {
      // A CR that ends the file ends its last line, as a CR before a LF would.
      std::string_view last = content.substr(start);
      const std::size_t cr = !last.empty() && last.back() == '\r' ? 1 : 0;
      lines.push_back({last.substr(0, last.size() - cr), last.substr(last.size() - cr)});
      break;
    }
    std::size_t textEnd = newline;
    if (textEnd > start && content[textEnd - 1] == '\r') --textEnd;
    lines.push_back(
        {content.substr(start, textEnd - start), content.substr(textEnd, newline + 1 - textEnd)});
    start = newline + 1;
  }
  return lines;
}

enum class LineKind { Section, Key, Other };

struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;       // the section's or the key's name, blanks removed
  std::size_t valueStart = 0;  // Key: offset of the value in the line's text (after '=')
};

ParsedLine Parse(std::string_view text, bool firstLine) {
  if (firstLine && text.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    ParsedLine parsed = Parse(text.substr(kUtf8Bom.size()), false);
    parsed.valueStart += kUtf8Bom.size();
    return parsed;
  }
  std::string_view trimmed = Trim(text);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return {};
  if (trimmed.front() == '[') {
    std::size_t close = trimmed.find(']');
    if (close == std::string_view::npos) return {};
    return {LineKind::Section, Trim(trimmed.substr(1, close - 1)), 0};
  }
  std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return {};
  std::string_view key = Trim(text.substr(0, equals));
  if (key.empty()) return {};
  return {LineKind::Key, key, equals + 1};
}

// Where a key stands in the file: the line of the key itself, or else the first line of the
// first matching section, for adding the key there.
struct KeyLocation {
  std::optional<std::size_t> keyLine;
  std::optional<std::size_t> sectionLine;
};

KeyLocation Locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  KeyLocation location;
  bool inSection = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ParsedLine parsed = Parse(lines[i].text, i == 0);
    if (parsed.kind == LineKind::Section) {
      inSection = SameName(parsed.name, section);
      if (inSection && !location.sectionLine) location.sectionLine = i;
    } else if (parsed.kind == LineKind::Key && inSection && SameName(parsed.name, key)) {
      location.keyLine = i;
      return location;
    }
  }
  return location;
}

// A value is stored as it is, unless reading it back would change it: blanks at its ends would
// be trimmed and a pair of enclosing quotes removed, so such a value is put in quotes.
std::string EncodeValue(const std::string& value) {
  bool blankAtEnd = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
  bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  return (blankAtEnd || quoted) ? "\"" + value + "\"" : value;
}

std::string_view DecodeValue(std::string_view raw) {
  std::string_view value = Trim(raw);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

bool HasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A name that reads back as itself: no blanks at its ends, nothing that ends the name early.
bool IsWritableSection(std::string_view name) {
  return !name.empty() && Trim(name) == name && !HasLineBreakOrNul(name) &&
         name.find(']') == std::string_view::npos;
}

bool IsWritableKey(std::string_view name) {
  return !name.empty() && Trim(name) == name && !HasLineBreakOrNul(name) &&
         name.find('=') == std::string_view::npos && name.front() != '[' && name.front() != ';' &&
         name.front() != '#';
}

// The file's line end: that of its first line, "\n" for a new file.
std::string_view LineEndOf(const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    if (!line.end.empty() && line.end != "\r") return line.end;
  }
  return "\n";
}

// What a line's end needs before another line can follow it: the file's line end after a last
// line without one, the LF after a CR that ends the file.
std::string_view Completion(std::string_view end, std::string_view lineEnd) {
  if (end.empty()) return lineEnd;
  if (end == "\r") return "\n";
  return {};
}

std::string Join(const std::vector<Line>& lines, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    text.append(lines[i].text);
    text.append(lines[i].end);
  }
  return text;
}

// The file's content with the key set to the value, every other line kept as it was.
std::string WithKeySet(const std::string& content, const std::string& section,
                       const std::string& key, const std::string& value) {
  std::vector<Line> lines = SplitLines(content);
  const std::string_view lineEnd = LineEndOf(lines);
  const std::string keyLine = key + "=" + EncodeValue(value);
  KeyLocation location = Locate(lines, section, key);

  if (location.keyLine) {
    // Keep the name as written (its case, the blanks around '=') and the line's own end.
    const Line& old = lines[*location.keyLine];
    std::size_t valueStart = Parse(old.text, *location.keyLine == 0).valueStart;
    while (valueStart < old.text.size() && IsBlank(old.text[valueStart])) ++valueStart;
    return Join(lines, 0, *location.keyLine) + std::string(old.text.substr(0, valueStart)) +
           EncodeValue(value) + std::string(old.end) +
           Join(lines, *location.keyLine + 1, lines.size());
  }

  if (location.sectionLine) {
    // Add the key after the last non-blank line of the section, before the next section.
    std::size_t insertAfter = *location.sectionLine;
    for (std::size_t i = insertAfter + 1; i < lines.size(); ++i) {
      if (Parse(lines[i].text, false).kind == LineKind::Section) break;
      if (!Trim(lines[i].text).empty()) insertAfter = i;
    }
    std::string text = Join(lines, 0, insertAfter + 1);
    text.append(Completion(lines[insertAfter].end, lineEnd));
    return text + keyLine + std::string(lineEnd) + Join(lines, insertAfter + 1, lines.size());
  }

  std::string text = content;
  if (!lines.empty()) {
    text.append(Completion(lines.back().end, lineEnd));
    if (!Trim(lines.back().text).empty()) text.append(lineEnd);  // a blank line between
  }
  return text + "[" + section + "]" + std::string(lineEnd) + keyLine + std::string(lineEnd);
}

}  // namespace

std::string SettingsPath(const std::string& programFolder) {
  return programFolder + "/" + kSettingsFileName;
}

std::string f_ProfileGetItem(const std::string& iniPath, const std::string& section,
                             const std::string& key, const std::string& defaultValue) {
  std::optional<std::string> content = settings_detail::ReadWholeFile(iniPath);
  if (!content) return defaultValue;  // an unreadable file reads as missing
  std::vector<Line> lines = SplitLines(*content);
  KeyLocation location = Locate(lines, section, key);
  if (!location.keyLine) return defaultValue;
  const Line& line = lines[*location.keyLine];
  std::string_view value =
      DecodeValue(line.text.substr(Parse(line.text, *location.keyLine == 0).valueStart));
  value = value.substr(0, kMaxValueBytes);
  return value.empty() ? defaultValue : std::string(value);
}

std::string f_ProfileWriteItem(const std::string& iniPath, const std::string& section,
                               const std::string& key, const std::string& value) {
  try {
    // A line break would split the value into lines of their own (even a section header).
    if (!IsWritableSection(section) || !IsWritableKey(key) || HasLineBreakOrNul(value)) {
      return "0";
    }
    std::optional<std::string> content = settings_detail::ReadWholeFile(iniPath);
    if (!content) return "0";  // never replace a file whose other settings could not be read
    std::string updated = WithKeySet(*content, section, key, value);
    return settings_detail::ReplaceFileContent(iniPath, updated) ? "1" : "0";
  } catch (...) {
    return "0";
  }
}

}  // namespace veltorin
