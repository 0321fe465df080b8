// Labels a page gives itself, and the tables they mean.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "detect/charset_detect.hpp"
#include "detect/detect_internal.hpp"

namespace veltorin::detect {
namespace {

// Finds the character encoding a page claims for itself and maps that claim to a shipped table.
// FindDeclaredLabel tries the sources in order: header-setting calls in PHP or ASP source, chosen
// by file extension, then an XML declaration, then the meta tags. The scanners share small
// case-blind text helpers, and the meta prescan walks tags through GetAttribute, which moves one
// shared cursor along the bytes. The script and XML scanners return the label as written, while
// the prescan looks it up in kLabels and returns an encoding name. TableForLabel accepts either,
// since each encoding name, lower-cased, is itself a label in kLabels.
struct LabelRow {
  // Lower case with no outer spaces, because FindLabel compares it exactly with a label already
  // put through Normalized.
  std::string_view label;
  std::string_view encoding;  // the encoding the label names
  std::string_view table;     // the shipped table for it, empty when there is none
};

// Browsers' label table, plus the DOS code pages they have no encoding for.
constexpr LabelRow kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8", "UTF-8"},
    {"unicode11utf8", "UTF-8", "UTF-8"},
    {"unicode20utf8", "UTF-8", "UTF-8"},
    {"utf-8", "UTF-8", "UTF-8"},
    {"utf8", "UTF-8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8", "UTF-8"},
    {"866", "IBM866", "CP866"},
    {"cp866", "IBM866", "CP866"},
    {"csibm866", "IBM866", "CP866"},
    {"ibm866", "IBM866", "CP866"},
    {"csisolatin2", "ISO-8859-2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2", "ISO-8859-2"},
    {"l2", "ISO-8859-2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3", "ISO-8859-3"},
    {"l3", "ISO-8859-3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4", "ISO-8859-4"},
    {"l4", "ISO-8859-4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5", "ISO-8859-5"},
    {"arabic", "ISO-8859-6", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7", "ISO-8859-7"},
    {"greek", "ISO-8859-7", "ISO-8859-7"},
    {"greek8", "ISO-8859-7", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8", "ISO-8859-8"},
    {"visual", "ISO-8859-8", "ISO-8859-8"},
    // Logical-order Hebrew: the same bytes as ISO-8859-8.
    {"csiso88598i", "ISO-8859-8-I", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8-I", "ISO-8859-8"},
    {"logical", "ISO-8859-8-I", "ISO-8859-8"},
    {"csisolatin6", "ISO-8859-10", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10", "ISO-8859-10"},
    {"l6", "ISO-8859-10", "ISO-8859-10"},
    {"latin6", "ISO-8859-10", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R", "KOI8-R"},
    {"koi", "KOI8-R", "KOI8-R"},
    {"koi8", "KOI8-R", "KOI8-R"},
    {"koi8-r", "KOI8-R", "KOI8-R"},
    {"koi8_r", "KOI8-R", "KOI8-R"},
    {"koi8-ru", "KOI8-U", "KOI8-U"},
    {"koi8-u", "KOI8-U", "KOI8-U"},
    {"csmacintosh", "macintosh", "MacRoman"},
    {"mac", "macintosh", "MacRoman"},
    {"macintosh", "macintosh", "MacRoman"},
    {"x-mac-roman", "macintosh", "MacRoman"},
    {"dos-874", "windows-874", "CP874"},
    {"iso-8859-11", "windows-874", "CP874"},
    {"iso8859-11", "windows-874", "CP874"},
    {"iso885911", "windows-874", "CP874"},
    {"tis-620", "windows-874", "CP874"},
    {"windows-874", "windows-874", "CP874"},
    {"cp1250", "windows-1250", "CP1250"},
    {"windows-1250", "windows-1250", "CP1250"},
    {"x-cp1250", "windows-1250", "CP1250"},
    {"cp1251", "windows-1251", "CP1251"},
    {"windows-1251", "windows-1251", "CP1251"},
    {"x-cp1251", "windows-1251", "CP1251"},
    {"ansi_x3.4-1968", "windows-1252", "CP1252"},
    {"ascii", "windows-1252", "CP1252"},
    {"cp1252", "windows-1252", "CP1252"},
    {"cp819", "windows-1252", "CP1252"},
    {"csisolatin1", "windows-1252", "CP1252"},
    {"ibm819", "windows-1252", "CP1252"},
    {"iso-8859-1", "windows-1252", "CP1252"},
    {"iso-ir-100", "windows-1252", "CP1252"},
    {"iso8859-1", "windows-1252", "CP1252"},
    {"iso88591", "windows-1252", "CP1252"},
    {"iso_8859-1", "windows-1252", "CP1252"},
    {"iso_8859-1:1987", "windows-1252", "CP1252"},
    {"l1", "windows-1252", "CP1252"},
    {"latin1", "windows-1252", "CP1252"},
    {"us-ascii", "windows-1252", "CP1252"},
    {"windows-1252", "windows-1252", "CP1252"},
    {"x-cp1252", "windows-1252", "CP1252"},
    {"cp1253", "windows-1253", "CP1253"},
    {"windows-1253", "windows-1253", "CP1253"},
    {"x-cp1253", "windows-1253", "CP1253"},
    {"cp1254", "windows-1254", "CP1254"},
    {"csisolatin5", "windows-1254", "CP1254"},
    {"iso-8859-9", "windows-1254", "CP1254"},
    {"iso-ir-148", "windows-1254", "CP1254"},
    {"iso8859-9", "windows-1254", "CP1254"},
    {"iso88599", "windows-1254", "CP1254"},
    {"iso_8859-9", "windows-1254", "CP1254"},
    {"iso_8859-9:1989", "windows-1254", "CP1254"},
    {"l5", "windows-1254", "CP1254"},
    {"latin5", "windows-1254", "CP1254"},
    {"windows-1254", "windows-1254", "CP1254"},
    {"x-cp1254", "windows-1254", "CP1254"},
    {"cp1255", "windows-1255", "CP1255"},
    {"windows-1255", "windows-1255", "CP1255"},
    {"x-cp1255", "windows-1255", "CP1255"},
    {"cp1256", "windows-1256", "CP1256"},
    {"windows-1256", "windows-1256", "CP1256"},
    {"x-cp1256", "windows-1256", "CP1256"},
    {"cp1257", "windows-1257", "CP1257"},
    {"windows-1257", "windows-1257", "CP1257"},
    {"x-cp1257", "windows-1257", "CP1257"},
    {"cp1258", "windows-1258", "CP1258"},
    {"windows-1258", "windows-1258", "CP1258"},
    {"x-cp1258", "windows-1258", "CP1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic", ""},
    {"x-mac-ukrainian", "x-mac-cyrillic", ""},
    // Encodings without a table: a label for them is still a label, so the prescan stops there.
    {"chinese", "GBK", ""},
    {"gb2312", "GBK", ""},
    {"gbk", "GBK", ""},
    {"x-gbk", "GBK", ""},
    {"gb18030", "gb18030", ""},
    {"big5", "Big5", ""},
    {"big5-hkscs", "Big5", ""},
    {"x-x-big5", "Big5", ""},
    {"cn-big5", "Big5", ""},
    {"csbig5", "Big5", ""},
    {"euc-jp", "EUC-JP", ""},
    {"x-euc-jp", "EUC-JP", ""},
    {"cseucpkdfmtjapanese", "EUC-JP", ""},
    {"iso-2022-jp", "ISO-2022-JP", ""},
    {"csiso2022jp", "ISO-2022-JP", ""},
    {"shift_jis", "Shift_JIS", ""},
    {"shift-jis", "Shift_JIS", ""},
    {"sjis", "Shift_JIS", ""},
    {"ms932", "Shift_JIS", ""},
    {"ms_kanji", "Shift_JIS", ""},
    {"windows-31j", "Shift_JIS", ""},
    {"x-sjis", "Shift_JIS", ""},
    {"csshiftjis", "Shift_JIS", ""},
    {"euc-kr", "EUC-KR", ""},
    {"cseuckr", "EUC-KR", ""},
    {"korean", "EUC-KR", ""},
    {"ks_c_5601-1987", "EUC-KR", ""},
    {"windows-949", "EUC-KR", ""},
    {"utf-16", "UTF-16LE", ""},
    {"utf-16le", "UTF-16LE", ""},
    {"utf-16be", "UTF-16BE", ""},
    {"ucs-2", "UTF-16LE", ""},
    {"unicodefffe", "UTF-16BE", ""},
    {"csunicode", "UTF-16LE", ""},
    {"iso-10646-ucs-2", "UTF-16LE", ""},
    {"unicode", "UTF-16LE", ""},
    {"x-user-defined", "x-user-defined", ""},
    // DOS code pages, which browsers do not know.
    {"437", "IBM437", "CP437"},
    {"cp437", "IBM437", "CP437"},
    {"ibm437", "IBM437", "CP437"},
    {"cspc8codepage437", "IBM437", "CP437"},
    {"850", "IBM850", "CP850"},
    {"cp850", "IBM850", "CP850"},
    {"ibm850", "IBM850", "CP850"},
    {"cspc850multilingual", "IBM850", "CP850"},
    {"852", "IBM852", "CP852"},
    {"cp852", "IBM852", "CP852"},
    {"ibm852", "IBM852", "CP852"},
    {"cspcp852", "IBM852", "CP852"},
};

// The white space HTML recognizes, which leaves out the vertical tab. Unlike std::isspace, it does
// not depend on the locale and is well defined for bytes above 0x7F where char is signed.
constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
// Folds ASCII letters only and returns any other byte unchanged, so the result does not depend on
// the locale.
constexpr char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Trims the outer spaces and folds case, so " UTF-8\n" becomes "utf-8". Spaces inside the label
// stay, and such a label then has to match a row with them.
std::string Normalized(std::string_view label) {
  while (!label.empty() && IsSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && IsSpace(label.back())) label.remove_suffix(1);
  std::string out(label);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

// A linear search over kLabels. The pointer refers to a constant with static storage, so it stays
// valid for the whole run; null means the label is unknown.
const LabelRow* FindLabel(std::string_view label) {
  const std::string key = Normalized(label);
  for (const LabelRow& row : kLabels) {
    if (row.label == key) return &row;
  }
  return nullptr;
}

// The prefix must be given in lower case, since only the text is folded.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  // The first test has to come before the subtraction: with `at` past the end, the unsigned
  // difference would wrap to a huge number and the loop would read out of bounds.
  if (at > text.size() || text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

// The first match at or after `from`, with a lower-case needle. A `from` at or past the end gives
// npos for a non-empty needle, so callers can step over a match without checking bounds.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
  for (size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (StartsWithNoCase(text, at, needle)) return at;
  }
  return std::string_view::npos;
}

// Both strings arrive lower-cased from GetAttribute, so callers compare them with lower-case
// literals. An attribute without a value and one with an empty value look the same here.
struct Attribute {
  std::string name;
  std::string value;
};

// Reads one attribute at `pos` the way a browser's prescan does; nullopt at '>' or at the end.
std::optional<Attribute> GetAttribute(std::string_view s, size_t& pos) {
  while (pos < s.size() && (IsSpace(s[pos]) || s[pos] == '/')) ++pos;
  // Whenever the result is nullopt, `pos` is either on the '>' that closes the tag or at the end
  // of the input. Callers rely on this to tell a finished tag from one that was cut off.
  if (pos >= s.size() || s[pos] == '>') return std::nullopt;
  Attribute attr;
  for (;; ++pos) {
    if (pos >= s.size()) return std::nullopt;
    const char c = s[pos];
    // A '=' before any name character is taken as part of the name. So each attribute returned has
    // a name of at least one character, each call moves `pos` forward, and loops over GetAttribute
    // end.
    if (c == '=' && !attr.name.empty()) {
      ++pos;
      goto value;
    }
    if (IsSpace(c)) break;
    // `pos` stays on the '/' or '>': the next call skips the slash, or sees the '>' and reports
    // the end of the tag.
    if (c == '/' || c == '>') return attr;
    attr.name += Lower(c);
  }
  while (pos < s.size() && IsSpace(s[pos])) ++pos;
  if (pos >= s.size()) return std::nullopt;
  // The name was followed by spaces and then something other than '=', so it has no value. `pos`
  // is already on the next attribute's first character, or on the '/' or '>' after it.
  if (s[pos] != '=') return attr;
  ++pos;
value:
  while (pos < s.size() && IsSpace(s[pos])) ++pos;
  if (pos >= s.size()) return std::nullopt;
  if (s[pos] == '"' || s[pos] == '\'') {
    const char quote = s[pos];
    // Only the matching quote ends the value, so a '>' or the other kind of quote inside it is
    // ordinary text.
    for (++pos; pos < s.size(); ++pos) {
      if (s[pos] == quote) {
        ++pos;
        return attr;
      }
      attr.value += Lower(s[pos]);
    }
    return std::nullopt;
  }
  // As in "charset=>": the value is empty, and the '>' is left for the next call to find.
  if (s[pos] == '>') return attr;
  for (; pos < s.size(); ++pos) {
    // A slash does not end an unquoted value, so content=text/html is read whole.
    if (IsSpace(s[pos]) || s[pos] == '>') return attr;
    attr.value += Lower(s[pos]);
  }
  return std::nullopt;
}

}  // namespace

// For "text/html; charset=utf-8" the word is found at 11 and the '=' at 18, and the value runs
// from 19 to 24, giving "utf-8". Case and surrounding spaces do not matter for the word, but the
// value keeps its case.
std::optional<std::string> CharsetFromContentType(std::string_view content) {
  size_t pos = 0;
  for (;;) {
    const size_t at = FindNoCase(content, "charset", pos);
    if (at == std::string_view::npos) return std::nullopt;
    pos = at + 7;
    while (pos < content.size() && IsSpace(content[pos])) ++pos;
    // The word "charset" with no '=' after it is not a parameter, so the search goes on behind it:
    // "charset; charset=koi8-r" still gives "koi8-r".
    if (pos < content.size() && content[pos] == '=') break;
  }
  ++pos;
  while (pos < content.size() && IsSpace(content[pos])) ++pos;
  if (pos >= content.size()) return std::nullopt;
  if (content[pos] == '"' || content[pos] == '\'') {
    const size_t end = content.find(content[pos], pos + 1);
    // An opening quote that is never closed voids the whole value; the text after it is not used.
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(content.substr(pos + 1, end - pos - 1));
  }
  size_t end = pos;
  while (end < content.size() && !IsSpace(content[end]) && content[end] != ';') ++end;
  return std::string(content.substr(pos, end - pos));
}

// An empty result means either an unknown label or a known encoding with no shipped table, such as
// "gbk". A caller cannot tell the two apart from this alone.
std::string TableForLabel(std::string_view label) {
  const LabelRow* row = FindLabel(label);
  return row ? std::string(row->table) : std::string();
}

// Looks for the first meta tag that names a known encoding, in the manner of the HTML standard's
// prescan. Each branch leaves `pos` on the last character it consumed, usually a '>', because the
// loop's own ++pos steps past it. A '<' that starts no markup, as in "a < b", matches no branch
// and is simply stepped over.
std::optional<std::string> PrescanMetaCharset(std::string_view bytes) {
  // The cut also applies inside a tag: one that begins before byte 1024 and is not closed by then
  // counts as unfinished.
  const std::string_view s = bytes.substr(0, std::min<size_t>(bytes.size(), 1024));
  for (size_t pos = 0; pos < s.size(); ++pos) {
    // Everything the prescan looks at starts with '<'.
    pos = s.find('<', pos);
    if (pos == std::string_view::npos) break;
    if (s.compare(pos, 4, "<!--") == 0) {
      // Searching from pos + 2 lets the opening dashes serve as the closing ones too, so "<!-->"
      // is a complete comment. Starting at pos + 4 would swallow the markup after it.
      const size_t end = s.find("-->", pos + 2);
      if (end == std::string_view::npos) return std::nullopt;
      pos = end + 2;
    } else if (StartsWithNoCase(s, pos, "<meta") && pos + 5 < s.size() &&
               (IsSpace(s[pos + 5]) || s[pos + 5] == '/')) {
      // Lands on the space or slash after "<meta", which GetAttribute skips. Names such as
      // "<metadata" fail the test above and are handled as ordinary tags.
      pos += 5;
      std::vector<std::string> seen;
      bool gotPragma = false;
      // Three states: unset while no encoding is found, true when it came from `content` and so
      // needs http-equiv="content-type" beside it, false when it came from a `charset` attribute,
      // which stands alone.
      std::optional<bool> needPragma;
      std::optional<std::string> charset;  // the encoding's name, or "" for a bad label
      while (auto attr = GetAttribute(s, pos)) {
        // The first of several attributes with the same name wins; later ones are ignored.
        if (std::find(seen.begin(), seen.end(), attr->name) != seen.end()) continue;
        seen.push_back(attr->name);
        if (attr->name == "http-equiv") {
          // Only noted here and judged after the loop, so http-equiv may come before or after
          // `content`.
          if (attr->value == "content-type") gotPragma = true;
        } else if (attr->name == "content") {
          // A `charset` attribute has priority in either order: if it came first, this test skips
          // `content`, and if it comes later, it overwrites what `content` gave.
          if (!charset) {
            if (auto label = CharsetFromContentType(attr->value)) {
              const LabelRow* row = FindLabel(*label);
              // An unknown label in `content` leaves `charset` unset, whereas in a `charset`
              // attribute it stores "", which also keeps a later `content` from being used.
              if (row) {
                charset = std::string(row->encoding);
                needPragma = true;
              }
            }
          }
        } else if (attr->name == "charset") {
          const LabelRow* row = FindLabel(attr->value);
          charset = row ? std::string(row->encoding) : std::string();
          needPragma = false;
        }
      }
      // The input ended inside the tag, so its charset is dropped even if one was already read.
      if (pos >= s.size()) return std::nullopt;
      // A meta tag that settles nothing, such as one for keywords or with an unknown label, does
      // not end the search; the next tag is tried.
      if (!needPragma || (*needPragma && !gotPragma) || !charset || charset->empty()) continue;
      // The tag was just read as one byte per character, which would not have worked on UTF-16
      // text, so the claim cannot be literally true and UTF-8 is taken in its place, as browsers
      // do.
      if (*charset == "UTF-16LE" || *charset == "UTF-16BE") return std::string("UTF-8");
      if (*charset == "x-user-defined") return std::string("windows-1252");
      return charset;
    } else if (s[pos] == '<' && pos + 1 < s.size() &&
               (IsAlpha(s[pos + 1]) ||
                (s[pos + 1] == '/' && pos + 2 < s.size() && IsAlpha(s[pos + 2])))) {
      while (pos < s.size() && !IsSpace(s[pos]) && s[pos] != '>') ++pos;
      // The attributes are read only to find the real end of the tag. Jumping to the next '>'
      // would stop inside a quoted value, and a "<meta charset=...>" quoted in a title attribute
      // could then pass for a real tag.
      while (GetAttribute(s, pos)) {
      }
      if (pos >= s.size()) return std::nullopt;
    } else if (s.compare(pos, 2, "<!") == 0 || s.compare(pos, 2, "</") == 0 ||
               s.compare(pos, 2, "<?") == 0) {
      // Doctypes, processing instructions and odd end tags end at the first '>', with no regard
      // for quotes.
      const size_t end = s.find('>', pos + 2);
      if (end == std::string_view::npos) return std::nullopt;
      pos = end;
    }
  }
  return std::nullopt;
}

namespace {

// <?xml version="1.0" encoding="..."?> at the very start of the file.
std::optional<std::string> XmlDeclarationEncoding(std::string_view bytes) {
  // The match is case-sensitive and must be at byte 0, so even a leading space rules it out. The
  // size test guards the read of bytes[5], and the space demanded there keeps out
  // "<?xml-stylesheet".
  if (bytes.substr(0, 5) != "<?xml" || bytes.size() < 6 || !IsSpace(bytes[5])) return std::nullopt;
  const size_t end = bytes.substr(0, 1024).find("?>");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view decl = bytes.substr(0, end);
  size_t pos = 5;
  // Each pass tries one occurrence of the word. One not followed by '=' and a quote is passed
  // over, and the search resumes just behind it.
  while ((pos = decl.find("encoding", pos)) != std::string_view::npos) {
    pos += 8;
    size_t at = pos;
    while (at < decl.size() && IsSpace(decl[at])) ++at;
    if (at >= decl.size() || decl[at] != '=') continue;
    ++at;
    while (at < decl.size() && IsSpace(decl[at])) ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) continue;
    const size_t close = decl.find(decl[at], at + 1);
    // Because `decl` stops before "?>", a quote closed only after the declaration does not count.
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(decl.substr(at + 1, close - at - 1));
  }
  return std::nullopt;
}

// Compares what follows the last dot, lower-cased, so "INDEX.PHP" matches "php". The extensions
// passed in must be lower case and without a dot.
bool HasExtension(std::string_view fileName, std::initializer_list<std::string_view> extensions) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = Normalized(fileName.substr(dot + 1));
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

// The quoted string that starts at `pos` (after spaces), without its quotes.
std::optional<std::string_view> QuotedAt(std::string_view s, size_t pos) {
  while (pos < s.size() && IsSpace(s[pos])) ++pos;
  // Only a string literal is accepted; a variable or an expression at this place gives nullopt.
  // The view returned points into `s` and lives no longer than its bytes.
  if (pos >= s.size() || (s[pos] != '"' && s[pos] != '\'')) return std::nullopt;
  const size_t close = s.find(s[pos], pos + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return s.substr(pos + 1, close - pos - 1);
}

// header('Content-Type: text/html; charset=...') and ini_set('default_charset', '...').
std::optional<std::string> PhpHeaderCharset(std::string_view s) {
  // A plain text search rather than a PHP parser. It also stops at names like "headers_sent",
  // which the test for '(' then rejects, and a Content-Type header without a charset lets the
  // search go on to the next call.
  for (size_t at = 0; (at = FindNoCase(s, "header", at)) != std::string_view::npos; at += 6) {
    size_t pos = at + 6;
    while (pos < s.size() && IsSpace(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != '(') continue;
    const auto text = QuotedAt(s, pos + 1);
    if (!text) continue;
    std::string_view header = *text;
    while (!header.empty() && IsSpace(header.front())) header.remove_prefix(1);
    if (!StartsWithNoCase(header, 0, "content-type")) continue;
    if (auto charset = CharsetFromContentType(header)) return charset;
  }
  // Reached only when no header() call gave a charset, so an explicit header beats the ini
  // setting.
  for (size_t at = 0; (at = FindNoCase(s, "default_charset", at)) != std::string_view::npos;
       at += 15) {
    size_t pos = at + 15;
    // Steps over the quote that closes the setting's name; the comma required next separates it
    // from the value.
    if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) ++pos;
    while (pos < s.size() && IsSpace(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != ',') continue;
    if (auto text = QuotedAt(s, pos + 1)) return std::string(*text);
  }
  return std::nullopt;
}

// The name of a Windows code page number, as ASP's CodePage gives it.
std::optional<std::string> CodePageLabel(int number) {
  if ((number >= 1250 && number <= 1258) || number == 874)
    return "windows-" + std::to_string(number);
  if (number == 866 || number == 437 || number == 850 || number == 852)
    return "cp" + std::to_string(number);
  // The last digits follow the part number of the standard: 28605 - 28590 = 15 gives
  // "iso-8859-15".
  if (number >= 28591 && number <= 28606) return "iso-8859-" + std::to_string(number - 28590);
  switch (number) {
    case 20866:
      return "koi8-r";
    case 21866:
      return "koi8-u";
    case 10000:
      return "macintosh";
    case 65001:
      return "utf-8";
    default:
      return std::nullopt;
  }
}

// Response.Charset = "...", Response.ContentType = "...; charset=...", ResponseEncoding="...",
// <%@ CodePage=NNNN %>.
std::optional<std::string> AspCharset(std::string_view s) {
  // The four searches run in order of priority over the whole text, so a Response.Charset near the
  // end still beats a CodePage directive at the top. In each, an occurrence that yields no value
  // is passed over for the next one.
  for (size_t at = 0; (at = FindNoCase(s, "response.charset", at)) != std::string_view::npos;
       at += 16) {
    size_t pos = at + 16;
    while (pos < s.size() && IsSpace(s[pos])) ++pos;
    // Accepts both an assignment and a call with the value in parentheses.
    if (pos < s.size() && (s[pos] == '=' || s[pos] == '(')) {
      if (auto text = QuotedAt(s, pos + 1)) return std::string(*text);
    }
  }
  for (size_t at = 0; (at = FindNoCase(s, "response.contenttype", at)) != std::string_view::npos;
       at += 20) {
    size_t pos = at + 20;
    while (pos < s.size() && IsSpace(s[pos])) ++pos;
    if (pos < s.size() && (s[pos] == '=' || s[pos] == '(')) {
      if (auto text = QuotedAt(s, pos + 1)) {
        // A content type without a charset parameter does not end the search, as a later
        // assignment may have one.
        if (auto charset = CharsetFromContentType(*text)) return charset;
      }
    }
  }
  for (size_t at = 0; (at = FindNoCase(s, "responseencoding", at)) != std::string_view::npos;
       at += 16) {
    size_t pos = at + 16;
    while (pos < s.size() && IsSpace(s[pos])) ++pos;
    if (pos < s.size() && s[pos] == '=') {
      if (auto text = QuotedAt(s, pos + 1)) return std::string(*text);
    }
  }
  for (size_t at = 0; (at = FindNoCase(s, "codepage", at)) != std::string_view::npos; at += 8) {
    size_t pos = at + 8;
    while (pos < s.size() && IsSpace(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != '=') continue;
    ++pos;
    while (pos < s.size() && (IsSpace(s[pos]) || s[pos] == '"')) ++pos;
    int number = 0;
    size_t digits = 0;
    // Six digits are enough for the largest number CodePageLabel knows, 65001, and keep `number`
    // at 999999 or less, so the int cannot overflow however long the digit run is.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < 6) {
      number = number * 10 + (s[pos++] - '0');
      ++digits;
    }
    if (digits == 0) continue;
    // A number CodePageLabel does not know is skipped, and the next "codepage" is tried.
    if (auto label = CodePageLabel(number)) return label;
  }
  return std::nullopt;
}

}  // namespace

// Returns the label as the winning source gives it, without checking that a table exists;
// TableForLabel does that. It returns an empty string when no source names one.
std::string FindDeclaredLabel(std::string_view bytes, std::string_view fileName) {
  // A header sent by the page's code beats anything written in the page.
  const std::string_view head = bytes.substr(0, std::min<size_t>(bytes.size(), 65536));
  // Script calls are searched only in files with a matching extension, so a plain HTML page that
  // merely shows such code as text is not judged by it.
  if (HasExtension(fileName, {"php", "php3", "php4", "php5", "phtml"})) {
    if (auto label = PhpHeaderCharset(head)) return *label;
  }
  if (HasExtension(fileName, {"asp", "aspx", "asa", "ascx"})) {
    if (auto label = AspCharset(head)) return *label;
  }
  // Takes the full bytes, not `head`, since this step and the meta prescan each apply their own
  // limit of 1024 bytes.
  if (auto label = XmlDeclarationEncoding(bytes)) return *label;
  if (auto label = PrescanMetaCharset(bytes)) return *label;
  return {};
}

}  // namespace veltorin::detect
