// The charset an .htaccess file makes Apache send, and which .htaccess files apply to a folder.

#include "cli/htaccess.hpp"

#include <algorithm>
#include <optional>

#include "engine/page_label.hpp"
#include "fs/fs.hpp"

namespace veltorin {
namespace {

// Only these six ASCII characters, whatever the locale. A high byte, negative where char is
// signed, is simply not a space, while std::isspace has no defined result for it.
constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Changes A to Z only; the bytes of a non-ASCII extension stay as they are.
std::string Lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// The result points into the caller's text, which has to outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// A directive's words as Apache splits them: at spaces, a word in double or single quotes
// whole, with a backslash before its quote character taken as that character.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  for (;;) {
    while (pos < line.size() && IsSpace(line[pos])) ++pos;
    if (pos >= line.size()) return words;
    std::string word;
    if (line[pos] == '"' || line[pos] == '\'') {
      const char quote = line[pos++];
      for (; pos < line.size() && line[pos] != quote; ++pos) {
        // The step past the backslash lands on the quote, which is added without the loop's end
        // test seeing it. Other backslashes stay in the word.
        if (line[pos] == '\\' && pos + 1 < line.size() && line[pos + 1] == quote) ++pos;
        word += line[pos];
      }
      // Steps over the closing quote. For a quote never closed this goes one past the end, which
      // the >= test above still catches. Text right behind a closing quote starts a new word.
      ++pos;
    } else {
      while (pos < line.size() && !IsSpace(line[pos])) word += line[pos++];
    }
    // An empty quoted word is kept, so that the arguments after it hold their places.
    words.push_back(std::move(word));
  }
}

// The charset of a media type ("text/html; charset=X").
std::optional<std::string> MediaTypeCharset(std::string_view mediaType) {
  const auto span = CharsetInContentType(mediaType);
  // An empty charset value counts as none.
  if (!span || span->length == 0) return std::nullopt;
  return std::string(mediaType.substr(span->offset, span->length));
}

std::vector<std::string> Extensions(const std::vector<std::string>& words, std::size_t from) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < words.size(); ++i) {
    std::string_view ext = words[i];
    // One leading dot goes, so ".HTML" and "html" both give "html"; a lone "." gives nothing.
    if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    if (!ext.empty()) out.push_back(Lowered(ext));
  }
  return out;
}

// The charset a directive sets, and the extensions it sets it for.
std::optional<HtaccessCharset> CharsetOf(const std::vector<std::string>& words) {
  // Each branch below reads words[1], so a directive without an argument ends here.
  if (words.size() < 2) return std::nullopt;
  const std::string name = Lowered(words[0]);
  HtaccessCharset found;
  if (name == "adddefaultcharset") {
    const std::string value = Lowered(words[1]);
    if (value == "off") return std::nullopt;
    // Any value but On and Off is the charset itself, taken as written and not from the lowered
    // copy.
    found.charset = value == "on" ? "ISO-8859-1" : words[1];
  } else if (name == "addcharset") {
    found.extensions = Extensions(words, 2);
    // An empty list means every file, so a directive that names no extension must be dropped, not
    // returned.
    if (found.extensions.empty()) return std::nullopt;
    found.charset = words[1];
  } else if (name == "addtype" || name == "forcetype") {
    const auto charset = MediaTypeCharset(words[1]);
    if (!charset) return std::nullopt;
    found.charset = *charset;
    // ForceType takes no extensions and leaves the list empty, for every file.
    if (name == "addtype") {
      found.extensions = Extensions(words, 2);
      if (found.extensions.empty()) return std::nullopt;
    }
  } else if (name == "header") {
    // Header [always|onsuccess] set|append|add|merge|setifempty Content-Type VALUE ...
    std::size_t at = 1;
    const std::string first = Lowered(words[at]);
    if (first == "always" || first == "onsuccess") ++at;
    static constexpr std::string_view kSetting[] = {"set", "append", "add", "merge", "setifempty"};
    // The size test comes first, as the others read words[at] and words[at + 1]. In Header always
    // set Content-Type "text/html; charset=X" `at` is 2 and the value is words[4], so five words
    // are needed; without "always" four do.
    if (at + 2 >= words.size() ||
        std::find(std::begin(kSetting), std::end(kSetting), Lowered(words[at])) ==
            std::end(kSetting) ||
        Lowered(words[at + 1]) != "content-type")
      return std::nullopt;
    const auto charset = MediaTypeCharset(words[at + 2]);
    if (!charset) return std::nullopt;
    found.charset = *charset;
  } else {
    return std::nullopt;
  }
  return found;
}

// A path's components, "." and empty ones left out.
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  // Each step goes one past the slash, so the last component leaves `pos` at size + 1 and ends the
  // loop. ".." is kept as a component, for HtaccessPaths to find.
  for (std::size_t pos = 0; pos <= path.size();) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = slash + 1;
  }
  return parts;
}

// "/" stays as it is and an empty path becomes ".".
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? "." : path;
}

}  // namespace

std::vector<HtaccessCharset> HtaccessCharsets(std::string_view text) {
  std::vector<HtaccessCharset> found;
  std::size_t lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // One logical line: physical lines joined where one ends in a backslash.
    const std::size_t first = lineNumber + 1;
    std::string logical;
    for (;;) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view physical = text.substr(pos, end - pos);
      ++lineNumber;
      pos = end + 1;
      // The CR goes before the backslash is looked for, else no line of a CRLF file would be
      // continued.
      if (!physical.empty() && physical.back() == '\r') physical.remove_suffix(1);
      const bool continued = !physical.empty() && physical.back() == '\\';
      if (continued) physical.remove_suffix(1);
      logical += physical;
      // A backslash on the text's last line has nothing to join, so what was gathered is the
      // directive.
      if (!continued || pos >= text.size()) break;
    }
    const std::string_view directive = Trim(logical);
    if (directive.empty() || directive.front() == '#') continue;
    if (auto charset = CharsetOf(Words(directive))) {
      charset->line = first;
      charset->directive = std::string(directive);
      found.push_back(std::move(*charset));
    }
  }
  return found;
}

// Compares the two paths component by component, then walks down from `top`. For folder
// "./site/a/b" and top "site/" the result is the .htaccess of site/a/b, of site/a and of site. The
// disk isn't read, so a path returned may not exist.
std::vector<std::string> HtaccessPaths(const std::string& folder, const std::string& top) {
  const auto below = Components(folder);
  const auto above = Components(top);
  const auto isAbsolute = [](const std::string& path) { return !path.empty() && path[0] == '/'; };
  // The order matters: the size test keeps std::equal and the start of the search for ".." inside
  // `below`. A ".." after the common part could lead out of `top`, so such a folder gets only its
  // own file.
  if (isAbsolute(folder) != isAbsolute(top) || below.size() < above.size() ||
      !std::equal(above.begin(), above.end(), below.begin()) ||
      std::find(below.begin() + above.size(), below.end(), "..") != below.end())
    return {JoinPath(Trimmed(folder), ".htaccess")};
  // Spelt from `top` as given, one component of the folder's more for each.
  std::vector<std::string> paths;
  std::string at = Trimmed(top);
  paths.push_back(JoinPath(at, ".htaccess"));
  for (std::size_t i = above.size(); i < below.size(); ++i) {
    at = JoinPath(at, std::string(below[i]));
    paths.push_back(JoinPath(at, ".htaccess"));
  }
  // Built from `top` down, but the nearest file has to come first.
  std::reverse(paths.begin(), paths.end());
  return paths;
}

}  // namespace veltorin
