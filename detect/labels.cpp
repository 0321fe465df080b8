// The label a page gives itself, as the engine reads it, and the table it means.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/charset_detect.hpp"
#include "detect/detect_internal.hpp"
#include "engine/ascii_case.hpp"
#include "engine/page_label.hpp"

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

constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string Normalized(std::string_view label) {
  while (!label.empty() && IsSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && IsSpace(label.back())) label.remove_suffix(1);
  std::string out(label);
  std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
  return out;
}

// The rows in label order, for a binary search: a verdict looks a page's label up a few times.
const std::vector<const LabelRow*>& RowsByLabel() {
  static const std::vector<const LabelRow*> rows = [] {
    std::vector<const LabelRow*> out;
    for (const LabelRow& row : kLabels) out.push_back(&row);
    std::sort(out.begin(), out.end(),
              [](const LabelRow* a, const LabelRow* b) { return a->label < b->label; });
    return out;
  }();
  return rows;
}

const LabelRow* FindLabel(std::string_view label) {
  const std::string key = Normalized(label);
  const auto& rows = RowsByLabel();
  const auto at =
      std::lower_bound(rows.begin(), rows.end(), std::string_view(key),
                       [](const LabelRow* row, std::string_view k) { return row->label < k; });
  return at != rows.end() && (*at)->label == key ? *at : nullptr;
}

// A value is a label when the table knows it, as browsers decide whether a meta names an
// encoding.
bool IsKnownLabel(std::string_view value) {
  return FindLabel(value) != nullptr;
}

// The name of a Windows code page number, as ASP's CodePage gives it.
std::optional<std::string> CodePageLabel(std::string_view digits) {
  int number = 0;
  for (const char c : digits) number = number * 10 + (c - '0');
  if ((number >= 1250 && number <= 1258) || number == 874)
    return "windows-" + std::to_string(number);
  if (number == 866 || number == 437 || number == 850 || number == 852)
    return "cp" + std::to_string(number);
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

// The engine reads labels in the kinds of file it knows by their extension. Any other file is
// read as an HTML page: a server page or a template (.jsp, .cfm, .tpl, .inc) ends up in one, and
// browsers sniff a file of no known type ("index", a mirror's "page.php?id=3") as HTML. Not a
// .txt file: servers send it as text/plain, whose meta no browser reads.
std::string_view NameToRead(std::string_view fileName, const LabelForms& forms) {
  if (forms.meta || forms.xml || forms.css) return fileName;
  const size_t dot = fileName.rfind('.');
  if (dot != std::string_view::npos && Normalized(fileName.substr(dot + 1)) == "txt")
    return fileName;
  return "page.html";
}

// Which label is taken, lowest first: the charset of the header the page's code sends (PHP's
// header() before the default_charset it stands in for; ASP's Charset, then its ContentType,
// ResponseEncoding, CodePage), then the file's leading label, then the meta the prescan reads.
int Precedence(PageLabel::Form form) {
  using Form = PageLabel::Form;
  switch (form) {
    case Form::PhpHeader:
    case Form::AspCharset:
      return 0;
    case Form::PhpDefaultCharset:
    case Form::AspContentType:
      return 1;
    case Form::AspResponseEncoding:
      return 2;
    case Form::AspCodePage:
      return 3;
    case Form::XmlEncoding:
    case Form::CssCharset:
      return 4;
    case Form::MetaCharset:
    case Form::MetaContentType:
      return 5;
  }
  return 5;
}

// The prescan reads the first 1024 bytes; the code that sets a header, and the meta that a
// browser's parser meets after the prescan, the first 64 KiB.
constexpr size_t kPrescanBytes = 1024;
constexpr size_t kCodeBytes = 65536;

// A label as the detector names it; nullopt for one it does not take: an XML declaration that
// does not end in the prescan's bytes, a meta that does not (unless `late`, and then only one that
// does not), a meta that the tag's other label shadows, a code page without a name. The prescan
// makes UTF-16 UTF-8 (it found the tag reading the bytes as ASCII) and x-user-defined
// windows-1252.
std::optional<std::string> Taken(const PageLabel& label, bool late) {
  using Form = PageLabel::Form;
  switch (label.form) {
    case Form::AspCodePage:
      return late ? std::nullopt : CodePageLabel(label.value);
    case Form::XmlEncoding:
      if (late || label.end > kPrescanBytes) return std::nullopt;
      return label.value;
    case Form::MetaCharset:
    case Form::MetaContentType: {
      if (label.shadowed || (label.end > kPrescanBytes) != late) return std::nullopt;
      const std::string_view encoding = FindLabel(label.value)->encoding;
      if (encoding == "UTF-16LE" || encoding == "UTF-16BE") return "UTF-8";
      if (encoding == "x-user-defined") return "windows-1252";
      return label.value;
    }
    default:
      return late ? std::nullopt : std::optional<std::string>(label.value);
  }
}

}  // namespace

// An empty result means either an unknown label or a known encoding with no shipped table, such as
// "gbk". A caller cannot tell the two apart from this alone.
std::string TableForLabel(std::string_view label) {
  const LabelRow* row = FindLabel(label);
  return row ? std::string(row->table) : std::string();
}

std::vector<TableLabel> TableLabels() {
  std::vector<TableLabel> labels;
  for (const LabelRow& row : kLabels) {
    if (!row.table.empty()) labels.push_back({row.label, row.table});
  }
  return labels;
}

DeclaredLabel FindDeclaredLabel(std::string_view bytes, std::string_view fileName) {
  const LabelForms forms = LabelFormsOf(fileName);
  DeclaredLabel found;
  std::optional<std::string> best;
  int bestPrecedence = 0;
  for (const PageLabel& label :
       FindPageLabels(bytes.substr(0, std::min(bytes.size(), kCodeBytes)),
                      NameToRead(fileName, forms), IsKnownLabel, MetaTags::First)) {
    if (found.late.empty()) {
      if (auto late = Taken(label, true)) found.late = std::move(*late);
    }
    const int precedence = Precedence(label.form);
    if (best && precedence >= bestPrecedence) continue;
    if (auto taken = Taken(label, false)) {
      best = std::move(taken);
      bestPrecedence = precedence;
    }
  }
  found.label = best.value_or("");
  if (!found.label.empty()) found.late.clear();
  return found;
}

}  // namespace veltorin::detect
