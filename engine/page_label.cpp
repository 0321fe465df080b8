// The labels a page gives itself, and the edits that make them say utf-8.

#include "engine/page_label.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "engine/ascii_case.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltorin {
namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
constexpr bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
// A byte of a PHP, VBScript or C# name (PHP takes the high bytes too).
constexpr bool IsNameByte(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether `text` has `prefix` (lower-case) at `at`, in any case.
bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (at > text.size() || text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && StartsWithNoCase(text, 0, lower);
}

std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (StartsWithNoCase(text, at, needle)) return at;
  }
  return npos;
}

std::size_t SkipSpaces(std::string_view s, std::size_t pos) {
  while (pos < s.size() && IsSpace(s[pos])) ++pos;
  return pos;
}

// [begin, end) without the spaces at either end.
TextSpan Trimmed(std::string_view s, std::size_t begin, std::size_t end) {
  while (begin < end && IsSpace(s[begin])) ++begin;
  while (end > begin && IsSpace(s[end - 1])) --end;
  return {begin, end - begin};
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::size_t AfterBom(std::string_view s) {
  return s.substr(0, 3) == kBom ? 3 : 0;
}

bool In(std::string_view ext, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

LabelForms LabelFormsOf(std::string_view fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  if (slash != npos) fileName.remove_prefix(slash + 1);
  const std::size_t dot = fileName.rfind('.');
  if (dot == npos) return {};
  std::string ext(fileName.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), AsciiLower);
  LabelForms forms;
  if (In(ext, {"htm", "html", "shtml", "shtm", "stm"})) {
    forms = {.meta = true, .insert = true, .xml = true};
  } else if (In(ext, {"xhtml", "xht"})) {
    // XML syntax: an unlabelled file is UTF-8 already, and `<meta charset>` would not be
    // well-formed XML.
    forms = {.meta = true, .xml = true};
  } else if (In(ext, {"xml", "xsl", "xslt", "svg", "rss", "atom", "rdf"})) {
    forms = {.xml = true};
  } else if (ext == "css") {
    forms = {.css = true};
  } else if (In(ext, {"php", "php3", "php4", "php5", "phtml"})) {
    forms = {.meta = true, .insert = true, .xml = true, .php = true};
  } else if (In(ext, {"asp", "aspx", "ascx", "asa"})) {
    forms = {.meta = true, .insert = true, .xml = true, .asp = true};
  }
  return forms;
}

namespace {

// ---- Markup, read the way the HTML standard's prescan reads it ----

struct Attribute {
  std::string name;            // lower-cased
  std::size_t valueBegin = 0;  // the value's bytes, quotes excluded
  std::size_t valueEnd = 0;
};

// The prescan's "get an attribute" at `pos`; nullopt at '>' (pos left there) or where the text
// ends first (pos at the end). With `named` false the name is not kept: only where the tag ends
// is wanted.
std::optional<Attribute> GetAttribute(std::string_view s, std::size_t& pos, bool named = true) {
  while (pos < s.size() && (IsSpace(s[pos]) || s[pos] == '/')) ++pos;
  if (pos >= s.size() || s[pos] == '>') return std::nullopt;
  Attribute attr;
  std::size_t nameLength = 0;
  const auto withoutValue = [&] {
    attr.valueBegin = attr.valueEnd = pos;
    return attr;
  };
  for (;; ++pos) {
    if (pos >= s.size()) return std::nullopt;
    const char c = s[pos];
    if (c == '=' && nameLength > 0) break;
    if (IsSpace(c)) {
      pos = SkipSpaces(s, pos);
      if (pos >= s.size()) return std::nullopt;
      if (s[pos] != '=') return withoutValue();
      break;
    }
    if (c == '/' || c == '>') return withoutValue();
    ++nameLength;
    if (named) attr.name += AsciiLower(c);
  }
  pos = SkipSpaces(s, pos + 1);
  if (pos >= s.size()) return std::nullopt;
  if (s[pos] == '"' || s[pos] == '\'') {
    const std::size_t close = s.find(s[pos], pos + 1);
    if (close == npos) {
      pos = s.size();
      return std::nullopt;
    }
    attr.valueBegin = pos + 1;
    attr.valueEnd = close;
    pos = close + 1;
    return attr;
  }
  if (s[pos] == '>') return withoutValue();
  attr.valueBegin = pos;
  while (pos < s.size() && !IsSpace(s[pos]) && s[pos] != '>') ++pos;
  if (pos >= s.size()) return std::nullopt;
  attr.valueEnd = pos;
  return attr;
}

struct Markup {
  enum class Kind { Meta, StartTag, EndTag, Other } kind = Kind::Other;  // Other: <!...>, <?...>
  std::size_t begin = 0;
  std::size_t end = 0;  // past its '>'
  std::string name;     // a tag's, lower-cased
  std::vector<Attribute> attributes;
};

// Elements whose text the tokenizer does not read as markup.
bool IsRawText(std::string_view name) {
  return In(name, {"script", "style", "title", "textarea", "xmp", "iframe", "noembed", "noframes",
                   "noscript"});
}

// Walks the tags of `s` as the prescan does (comments skipped), calling visit(markup), which
// returns false to stop. `rawText`: also skips the text of script, style and the like, as the
// tokenizer does, which the prescan does not. `attributes`: every tag's attributes are read
// into its markup; otherwise only a meta tag's, and without `rawText` no other tag's name. Returns
// false where the text ends inside a construct.
template <typename Visit>
bool WalkMarkup(std::string_view s, bool rawText, bool attributes, Visit visit) {
  // One for all the tags, so its name and attributes keep their room: a page has many tags.
  Markup m;
  for (std::size_t pos = 0; pos < s.size(); ++pos) {
    pos = s.find('<', pos);
    if (pos == npos) return true;
    m.kind = Markup::Kind::Other;
    m.begin = pos;
    m.end = 0;
    m.name.clear();
    m.attributes.clear();
    const char second = pos + 1 < s.size() ? s[pos + 1] : '\0';
    if (second == '!' && s.compare(pos, 4, "<!--") == 0) {
      const std::size_t end = s.find("-->", pos + 2);
      if (end == npos) return false;
      pos = end + 2;
      continue;
    }
    const bool meta = StartsWithNoCase(s, pos, "<meta") && pos + 5 < s.size() &&
                      (IsSpace(s[pos + 5]) || s[pos + 5] == '/');
    const bool endTag = second == '/';
    const std::size_t nameAt = pos + (endTag ? 2 : 1);
    if (meta || (nameAt < s.size() && IsAlpha(s[nameAt]))) {
      if (meta) {
        m.kind = Markup::Kind::Meta;
        m.name = "meta";
        pos += 5;
      } else {
        m.kind = endTag ? Markup::Kind::EndTag : Markup::Kind::StartTag;
        while (pos < s.size() && !IsSpace(s[pos]) && s[pos] != '>') ++pos;
        // Only walks that look at tags other than meta need their names.
        if (rawText || attributes) {
          for (std::size_t i = nameAt; i < pos && s[i] != '/'; ++i) m.name += AsciiLower(s[i]);
        }
      }
      if (meta || attributes) {
        while (auto attr = GetAttribute(s, pos)) m.attributes.push_back(std::move(*attr));
      } else {
        while (GetAttribute(s, pos, false)) {
        }
      }
      if (pos >= s.size()) return false;
      m.end = pos + 1;
      if (!visit(m)) return true;
      if (rawText && m.kind == Markup::Kind::StartTag) {
        if (m.name == "plaintext") return true;
        if (IsRawText(m.name)) {
          // On to its end tag: "</name" and then a space, '/' or '>'.
          const std::string close = "</" + m.name;
          std::size_t at = m.end;
          for (;; at += close.size()) {
            at = FindNoCase(s, close, at);
            if (at == npos) return false;
            const std::size_t after = at + close.size();
            if (after < s.size() && (IsSpace(s[after]) || s[after] == '/' || s[after] == '>'))
              break;
          }
          pos = at - 1;
        }
      }
    } else if (second == '!' || endTag || second == '?') {
      const std::size_t end = s.find('>', pos + 2);
      if (end == npos) return false;
      m.end = end + 1;
      if (!visit(m)) return true;
      pos = end;
    }
  }
  return true;
}

PageLabel LabelAt(std::string_view s, PageLabel::Form form, TextSpan span, std::size_t end) {
  PageLabel label;
  label.form = form;
  label.offset = span.offset;
  label.length = span.length;
  label.value = std::string(s.substr(span.offset, span.length));
  label.end = end;
  return label;
}

// The labels of one meta tag, by the prescan's rules: the first of each attribute counts;
// charset=X is a label, and so is a content's charset where http-equiv is Content-Type; the
// tag's label is the one the prescan takes. A tag the prescan skips has none.
void MetaLabels(std::string_view s, const Markup& tag, LabelCheck isLabel,
                std::vector<PageLabel>& out) {
  // Whether each attribute that matters was met: a later one of the same name does not count.
  bool seenHttpEquiv = false, seenContent = false, seenCharset = false;
  bool gotPragma = false;
  std::optional<bool> needPragma;
  enum class Charset { Null, Failure, Set } charset = Charset::Null;
  std::optional<PageLabel> fromCharset, fromContent;
  bool contentTaken = false;  // the prescan's charset came from the content
  for (const Attribute& attr : tag.attributes) {
    const std::string_view value = s.substr(attr.valueBegin, attr.valueEnd - attr.valueBegin);
    if (attr.name == "http-equiv") {
      if (std::exchange(seenHttpEquiv, true)) continue;
      if (EqualsNoCase(value, "content-type")) gotPragma = true;
    } else if (attr.name == "content") {
      if (std::exchange(seenContent, true)) continue;
      if (const auto span = CharsetInContentType(value)) {
        PageLabel label = LabelAt(s, PageLabel::Form::MetaContentType,
                                  {attr.valueBegin + span->offset, span->length}, tag.end);
        if (isLabel(label.value)) {
          fromContent = std::move(label);
          if (charset == Charset::Null) {
            charset = Charset::Set;
            contentTaken = true;
            needPragma = true;
          }
        }
      }
    } else if (attr.name == "charset") {
      if (std::exchange(seenCharset, true)) continue;
      PageLabel label = LabelAt(s, PageLabel::Form::MetaCharset,
                                Trimmed(s, attr.valueBegin, attr.valueEnd), tag.end);
      charset = isLabel(label.value) ? Charset::Set : Charset::Failure;
      if (charset == Charset::Set) fromCharset = std::move(label);
      contentTaken = false;
      needPragma = false;
    }
  }
  if (!needPragma || (*needPragma && !gotPragma) || charset != Charset::Set) return;
  if (fromContent && !gotPragma) fromContent.reset();  // not a Content-Type: not a label
  if (fromCharset && fromContent) (contentTaken ? fromCharset : fromContent)->shadowed = true;
  for (auto* label : {&fromCharset, &fromContent}) {
    if (*label) out.push_back(std::move(**label));
  }
}

// Whether "<meta", in any case, starts at `pos`, which holds a '<'.
bool MetaAt(std::string_view s, std::size_t pos) {
  return s.size() - pos >= 5 && (s[pos + 1] | 0x20) == 'm' && (s[pos + 2] | 0x20) == 'e' &&
         (s[pos + 3] | 0x20) == 't' && (s[pos + 4] | 0x20) == 'a';
}

// Where the first "<meta" of `s` (in any case) from `pos` on starts, or npos.
std::size_t NextMetaStart(std::string_view s, std::size_t pos) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: the places of '<' in them, each looked at.
  const __m128i less = _mm_set1_epi8('<');
  for (; pos + 16 <= s.size(); pos += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + pos));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, less)));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(mask));
      if (MetaAt(s, at)) return at;
    }
  }
#endif
  for (; pos < s.size(); ++pos) {
    if (s[pos] == '<' && MetaAt(s, pos)) return pos;
  }
  return npos;
}

void FindMetaLabels(std::string_view s, LabelCheck isLabel, std::vector<PageLabel>& out,
                    MetaTags tags = MetaTags::Every) {
  // The tags after the last meta cannot hold a label: a page's many tags are not all read. The
  // next meta is looked for once the walk is past the one before, so that a walk that stops at
  // the first label reads no further for it.
  std::size_t nextMeta = NextMetaStart(s, 0);
  if (nextMeta == npos) return;
  WalkMarkup(s, false, false, [&](const Markup& m) {
    if (m.begin > nextMeta && (nextMeta = NextMetaStart(s, m.begin)) == npos) return false;
    const std::size_t before = out.size();
    if (m.kind == Markup::Kind::Meta) MetaLabels(s, m, isLabel, out);
    return tags == MetaTags::Every || out.size() == before;
  });
}

// <?xml version="1.0" encoding="X"?> at the very start, after a BOM if any.
void FindXmlLabel(std::string_view s, LabelCheck isLabel, std::vector<PageLabel>& out) {
  const std::size_t start = AfterBom(s);
  if (s.compare(start, 5, "<?xml") != 0 || start + 5 >= s.size() || !IsSpace(s[start + 5])) return;
  const std::size_t end = s.find("?>", start);
  if (end == npos) return;
  for (std::size_t pos = start + 5; (pos = s.find("encoding", pos)) < end; pos += 8) {
    if (!IsSpace(s[pos - 1])) continue;
    std::size_t at = SkipSpaces(s, pos + 8);
    if (at >= end || s[at] != '=') continue;
    at = SkipSpaces(s, at + 1);
    if (at >= end || (s[at] != '"' && s[at] != '\'')) return;
    const std::size_t close = s.find(s[at], at + 1);
    if (close >= end) return;
    PageLabel label = LabelAt(s, PageLabel::Form::XmlEncoding, Trimmed(s, at + 1, close), end + 2);
    if (isLabel(label.value)) out.push_back(std::move(label));
    return;
  }
}

// A style sheet's label as CSS Syntax reads it: the exact bytes `@charset "X";` at the start.
void FindCssLabel(std::string_view s, LabelCheck isLabel, std::vector<PageLabel>& out) {
  const std::size_t start = AfterBom(s);
  constexpr std::string_view kOpen = "@charset \"";
  if (s.compare(start, kOpen.size(), kOpen) != 0) return;
  const std::size_t close = s.find('"', start + kOpen.size());
  if (close == npos || close + 1 >= s.size() || s[close + 1] != ';') return;
  PageLabel label =
      LabelAt(s, PageLabel::Form::CssCharset, Trimmed(s, start + kOpen.size(), close), close + 2);
  if (isLabel(label.value)) out.push_back(std::move(label));
}

// ---- PHP ----

struct CodeToken {
  enum class Kind { Name, String, Punct } kind = Kind::Punct;
  std::size_t begin = 0;
  std::size_t end = 0;
  // A string's body, between its quotes.
  std::size_t bodyBegin = 0;
  std::size_t bodyEnd = 0;
};

// Past a heredoc or nowdoc whose opening `<<<` ends before `pos`: past the line that starts (after
// spaces) with its name. Its text is a string, but none a label is looked for in.
std::size_t AfterHeredoc(std::string_view s, std::size_t pos) {
  pos = SkipSpaces(s, pos);
  if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) ++pos;
  const std::size_t nameBegin = pos;
  while (pos < s.size() && IsNameByte(s[pos])) ++pos;
  const std::string_view name = s.substr(nameBegin, pos - nameBegin);
  if (name.empty()) return pos;
  for (std::size_t line = s.find('\n', pos); line != npos; line = s.find('\n', line + 1)) {
    const std::size_t at = SkipSpaces(s, line + 1);
    const std::size_t after = at + name.size();
    if (s.compare(at, name.size(), name) == 0 && (after >= s.size() || !IsNameByte(s[after])))
      return after;
  }
  return s.size();
}

// The tokens of the PHP code from `pos` to its `?>` (or the end), comments left out; `pos` ends
// past the `?>`.
std::vector<CodeToken> PhpTokens(std::string_view s, std::size_t& pos) {
  std::vector<CodeToken> tokens;
  while (pos < s.size()) {
    const char c = s[pos];
    if (IsSpace(c)) {
      ++pos;
    } else if (s.compare(pos, 2, "?>") == 0) {
      pos += 2;
      break;
    } else if (c == '#' || s.compare(pos, 2, "//") == 0) {
      // A line comment ends at the line's end or at `?>`.
      while (pos < s.size() && s[pos] != '\n' && s.compare(pos, 2, "?>") != 0) ++pos;
    } else if (s.compare(pos, 2, "/*") == 0) {
      const std::size_t end = s.find("*/", pos + 2);
      pos = end == npos ? s.size() : end + 2;
    } else if (s.compare(pos, 3, "<<<") == 0) {
      pos = AfterHeredoc(s, pos + 3);
    } else if (c == '"' || c == '\'') {
      std::size_t at = pos + 1;
      while (at < s.size() && s[at] != c) at += s[at] == '\\' ? 2 : 1;
      if (at >= s.size()) {
        pos = s.size();
        break;
      }
      tokens.push_back({CodeToken::Kind::String, pos, at + 1, pos + 1, at});
      pos = at + 1;
    } else if (IsNameByte(c)) {
      const std::size_t begin = pos;
      while (pos < s.size() && IsNameByte(s[pos])) ++pos;
      tokens.push_back({CodeToken::Kind::Name, begin, pos, begin, pos});
    } else {
      tokens.push_back({CodeToken::Kind::Punct, pos, pos + 1, pos, pos + 1});
      ++pos;
    }
  }
  return tokens;
}

// Whether the token is the punctuation `c`.
bool IsPunct(std::string_view s, const std::vector<CodeToken>& tokens, std::size_t i, char c) {
  return i < tokens.size() && tokens[i].kind == CodeToken::Kind::Punct && s[tokens[i].begin] == c;
}
bool IsString(const std::vector<CodeToken>& tokens, std::size_t i) {
  return i < tokens.size() && tokens[i].kind == CodeToken::Kind::String;
}

// The charset of a Content-Type header given as a string's body ("Content-Type: ...; charset=X").
std::optional<TextSpan> HeaderCharset(std::string_view s, const CodeToken& text) {
  const std::string_view body = s.substr(text.bodyBegin, text.bodyEnd - text.bodyBegin);
  const std::size_t at = SkipSpaces(body, 0);
  if (!StartsWithNoCase(body, at, "content-type")) return std::nullopt;
  const std::size_t colon = SkipSpaces(body, at + 12);
  if (colon >= body.size() || body[colon] != ':') return std::nullopt;
  const auto span = CharsetInContentType(body.substr(colon + 1));
  if (!span) return std::nullopt;
  return TextSpan{text.bodyBegin + colon + 1 + span->offset, span->length};
}

// header("Content-Type: ...; charset=X") and ini_set("default_charset", "X"): a call of the
// function itself (not a method or a variable's), with a string as its first argument.
void PhpCodeLabels(std::string_view s, const std::vector<CodeToken>& tokens, LabelCheck isLabel,
                   std::vector<PageLabel>& out) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const CodeToken& t = tokens[i];
    if (t.kind != CodeToken::Kind::Name || !IsPunct(s, tokens, i + 1, '(') ||
        !IsString(tokens, i + 2))
      continue;
    // Not a method (->header, ::header), a variable's function ($header) or a declaration.
    if (i > 0 && In(s.substr(tokens[i - 1].begin, tokens[i - 1].end - tokens[i - 1].begin),
                    {"$", ">", ":", "function"}))
      continue;
    const std::string_view name = s.substr(t.begin, t.end - t.begin);
    const CodeToken& first = tokens[i + 2];
    std::optional<PageLabel> label;
    if (EqualsNoCase(name, "header")) {
      if (const auto span = HeaderCharset(s, first))
        label = LabelAt(s, PageLabel::Form::PhpHeader, *span, first.end);
    } else if (EqualsNoCase(name, "ini_set") &&
               EqualsNoCase(s.substr(first.bodyBegin, first.bodyEnd - first.bodyBegin),
                            "default_charset") &&
               IsPunct(s, tokens, i + 3, ',') && IsString(tokens, i + 4)) {
      const CodeToken& value = tokens[i + 4];
      label = LabelAt(s, PageLabel::Form::PhpDefaultCharset,
                      Trimmed(s, value.bodyBegin, value.bodyEnd), value.end);
    }
    if (label && isLabel(label->value)) out.push_back(std::move(*label));
  }
}

// The PHP blocks: <?php, <?= and the short <? (not <?xml), each to its ?>.
void FindPhpLabels(std::string_view s, LabelCheck isLabel, std::vector<PageLabel>& out) {
  for (std::size_t pos = 0; (pos = s.find("<?", pos)) != npos;) {
    if (StartsWithNoCase(s, pos, "<?xml")) {
      pos += 5;
      continue;
    }
    pos += StartsWithNoCase(s, pos, "<?php") ? 5 : 2;
    PhpCodeLabels(s, PhpTokens(s, pos), isLabel, out);
  }
}

// ---- ASP ----

// A quoted string at `pos` (after spaces), as a token; nullopt where there is none.
std::optional<CodeToken> QuotedAt(std::string_view s, std::size_t pos, std::size_t end) {
  pos = SkipSpaces(s, pos);
  if (pos >= end || (s[pos] != '"' && s[pos] != '\'')) return std::nullopt;
  const std::size_t close = s.find(s[pos], pos + 1);
  if (close >= end) return std::nullopt;
  return CodeToken{CodeToken::Kind::String, pos, close + 1, pos + 1, close};
}

// A number at `pos` (after spaces, perhaps quoted).
std::optional<TextSpan> NumberAt(std::string_view s, std::size_t pos, std::size_t end) {
  pos = SkipSpaces(s, pos);
  if (pos < end && (s[pos] == '"' || s[pos] == '\'')) ++pos;
  std::size_t at = pos;
  while (at < end && IsDigit(s[at]) && at - pos < 5) ++at;
  if (at == pos || (at < end && IsDigit(s[at]))) return std::nullopt;
  return TextSpan{pos, at - pos};
}

// The value of an ASP setting whose text starts at `pos`: a code page's number, a content
// type's charset, or a charset.
std::optional<PageLabel> AspValue(std::string_view s, PageLabel::Form form, std::size_t pos,
                                  std::size_t end) {
  if (form == PageLabel::Form::AspCodePage) {
    const auto number = NumberAt(s, pos, end);
    if (!number) return std::nullopt;
    return LabelAt(s, form, *number, number->offset + number->length);
  }
  const auto text = QuotedAt(s, pos, end);
  if (!text) return std::nullopt;
  TextSpan span = Trimmed(s, text->bodyBegin, text->bodyEnd);
  if (form == PageLabel::Form::AspContentType) {
    const auto charset =
        CharsetInContentType(s.substr(text->bodyBegin, text->bodyEnd - text->bodyBegin));
    if (!charset) return std::nullopt;
    span = {text->bodyBegin + charset->offset, charset->length};
  }
  return LabelAt(s, form, span, text->end);
}

struct AspSetting {
  std::string_view name;
  PageLabel::Form form;
};

// In code: Response.Charset = "X" (or ("X")), Response.ContentType = "...; charset=X",
// Response.CodePage = N, Session.CodePage = N.
void AspCodeLabels(std::string_view s, std::size_t begin, std::size_t end, LabelCheck isLabel,
                   std::vector<PageLabel>& out) {
  static constexpr AspSetting kSettings[] = {
      {"response.charset", PageLabel::Form::AspCharset},
      {"response.contenttype", PageLabel::Form::AspContentType},
      {"response.codepage", PageLabel::Form::AspCodePage},
      {"session.codepage", PageLabel::Form::AspCodePage},
  };
  for (std::size_t pos = begin; pos < end; ++pos) {
    if (pos > begin && (IsNameByte(s[pos - 1]) || s[pos - 1] == '.')) continue;
    for (const AspSetting& setting : kSettings) {
      const std::size_t after = pos + setting.name.size();
      if (after > end || !StartsWithNoCase(s, pos, setting.name) ||
          (after < end && IsNameByte(s[after])))
        continue;
      const std::size_t at = SkipSpaces(s, after);
      if (at >= end || (s[at] != '=' && s[at] != '(')) continue;
      auto label = AspValue(s, setting.form, at + 1, end);
      if (label && (setting.form == PageLabel::Form::AspCodePage || isLabel(label->value)))
        out.push_back(std::move(*label));
    }
  }
}

// In a directive <%@ ... %>: CodePage=N, ResponseEncoding="X", ContentType="...; charset=X".
void AspDirectiveLabels(std::string_view s, std::size_t begin, std::size_t end, LabelCheck isLabel,
                        std::vector<PageLabel>& out) {
  static constexpr AspSetting kSettings[] = {
      {"codepage", PageLabel::Form::AspCodePage},
      {"responseencoding", PageLabel::Form::AspResponseEncoding},
      {"contenttype", PageLabel::Form::AspContentType},
  };
  for (std::size_t pos = begin; pos < end;) {
    if (!IsNameByte(s[pos])) {
      // A quoted value is skipped whole, so a name inside it is not read.
      if (s[pos] == '"' || s[pos] == '\'') {
        const std::size_t close = s.find(s[pos], pos + 1);
        pos = close >= end ? end : close + 1;
      } else {
        ++pos;
      }
      continue;
    }
    const std::size_t nameBegin = pos;
    while (pos < end && IsNameByte(s[pos])) ++pos;
    const std::string_view name = s.substr(nameBegin, pos - nameBegin);
    const std::size_t at = SkipSpaces(s, pos);
    if (at >= end || s[at] != '=') continue;
    for (const AspSetting& setting : kSettings) {
      if (!EqualsNoCase(name, setting.name)) continue;
      auto label = AspValue(s, setting.form, at + 1, end);
      if (label && (setting.form == PageLabel::Form::AspCodePage || isLabel(label->value)))
        out.push_back(std::move(*label));
    }
    pos = at + 1;
  }
}

// The ASP code: <% %> blocks (<%@ %> a directive, <%-- --%> a comment), and
// <script runat="server"> elements.
void FindAspLabels(std::string_view s, LabelCheck isLabel, std::vector<PageLabel>& out) {
  for (std::size_t pos = 0; (pos = s.find("<%", pos)) != npos;) {
    const std::size_t close = s.find("%>", pos + 2);
    const std::size_t end = close == npos ? s.size() : close;
    if (s.compare(pos, 4, "<%--") == 0) {
      // A server comment, to its "--%>".
      const std::size_t end = s.find("--%>", pos + 4);
      pos = end == npos ? s.size() : end + 4;
      continue;
    }
    if (s.compare(pos, 3, "<%@") == 0) {
      AspDirectiveLabels(s, pos + 3, end, isLabel, out);
    } else {
      AspCodeLabels(s, pos + 2, end, isLabel, out);
    }
    pos = close == npos ? s.size() : close + 2;
  }
  WalkMarkup(s, true, true, [&](const Markup& m) {
    if (m.kind != Markup::Kind::StartTag || m.name != "script") return true;
    const bool server = std::any_of(m.attributes.begin(), m.attributes.end(), [&](auto& attr) {
      return attr.name == "runat" &&
             EqualsNoCase(s.substr(attr.valueBegin, attr.valueEnd - attr.valueBegin), "server");
    });
    if (server) {
      const std::size_t close = FindNoCase(s, "</script", m.end);
      AspCodeLabels(s, m.end, close == npos ? s.size() : close, isLabel, out);
    }
    return true;
  });
}

// ---- Insertion ----

constexpr std::string_view kMeta = "<meta charset=\"utf-8\">";
constexpr std::string_view kXmlMeta = "<meta charset=\"utf-8\" />";
constexpr std::size_t kPrescanBytes = 1024;

// Whether the prescan, over the first 1024 bytes of the page with `meta` inserted at `at`, finds
// the inserted tag as the page's label.
bool PrescanFinds(std::string_view head, std::size_t at, std::string_view meta) {
  if (at + meta.size() > kPrescanBytes) return false;
  std::string page(head.substr(0, at));
  page += meta;
  page += head.substr(at, kPrescanBytes - page.size());
  std::vector<PageLabel> labels;
  FindMetaLabels(page, IsLabelName, labels);
  return !labels.empty() && labels.front().offset == at + meta.find("utf-8");
}

// Where `<meta charset="utf-8">` goes in a page without a label, as the tokenizer reads the page
// (comments and the text of scripts are no tags): after the head start tag; where there is none
// (before a body), after the html start tag; where there is none, after the doctype. Never
// before the doctype. The first of these places the prescan finds the meta at wins; where it
// finds none, the first place (a later meta is still honoured by the parser when it meets it).
std::optional<PageEdit> InsertMeta(std::string_view head) {
  std::optional<std::size_t> doctype, html, headTag;
  bool xhtml = false;
  WalkMarkup(head, true, false, [&](const Markup& m) {
    if (m.kind == Markup::Kind::Other && StartsWithNoCase(head, m.begin, "<!doctype")) {
      doctype = m.end;
      html.reset();
      xhtml = FindNoCase(head.substr(0, m.end), "xhtml", m.begin) != npos;
    } else if (m.kind == Markup::Kind::StartTag) {
      if (m.name == "head") {
        headTag = m.end;
        return false;
      }
      if (m.name == "html" && !html) html = m.end;
      if (m.name == "body") return false;
    }
    return true;
  });
  // XHTML syntax (an XML declaration, an XHTML doctype) keeps its tags closed.
  const std::size_t start = AfterBom(head);
  if (head.compare(start, 5, "<?xml") == 0) xhtml = true;
  const std::string_view meta = xhtml ? kXmlMeta : kMeta;
  std::vector<std::size_t> places;
  for (const auto& place : {headTag, html, doctype}) {
    if (place) places.push_back(*place);
  }
  if (places.empty()) return std::nullopt;
  const auto found = std::find_if(places.begin(), places.end(),
                                  [&](std::size_t at) { return PrescanFinds(head, at, meta); });
  return PageEdit{found != places.end() ? *found : places.front(), 0, std::string(meta)};
}

bool SaysUtf8(const PageLabel& label) {
  return label.form == PageLabel::Form::AspCodePage ? label.value == "65001"
                                                    : EqualsNoCase(label.value, "utf-8");
}

}  // namespace

bool IsLabelName(std::string_view value) {
  if (value.empty() || value.size() > 64 || !(IsAlpha(value[0]) || IsDigit(value[0]))) return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    return IsAlpha(c) || IsDigit(c) || c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
  });
}

std::optional<TextSpan> CharsetInContentType(std::string_view content) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = FindNoCase(content, "charset", pos);
    if (at == npos) return std::nullopt;
    pos = SkipSpaces(content, at + 7);
    if (pos < content.size() && content[pos] == '=') break;
  }
  pos = SkipSpaces(content, pos + 1);
  if (pos >= content.size()) return std::nullopt;
  if (content[pos] == '"' || content[pos] == '\'') {
    const std::size_t close = content.find(content[pos], pos + 1);
    if (close == npos) return std::nullopt;
    return Trimmed(content, pos + 1, close);
  }
  std::size_t end = pos;
  while (end < content.size() && !IsSpace(content[end]) && content[end] != ';') ++end;
  return TextSpan{pos, end - pos};
}

std::vector<PageLabel> FindPageLabels(std::string_view head, std::string_view fileName,
                                      LabelCheck isLabel, MetaTags metaTags) {
  const LabelForms forms = LabelFormsOf(fileName);
  std::vector<PageLabel> labels;
  if (forms.xml) FindXmlLabel(head, isLabel, labels);
  if (forms.css) FindCssLabel(head, isLabel, labels);
  if (forms.meta) FindMetaLabels(head, isLabel, labels, metaTags);
  if (forms.php) FindPhpLabels(head, isLabel, labels);
  if (forms.asp) FindAspLabels(head, isLabel, labels);
  std::stable_sort(labels.begin(), labels.end(),
                   [](const PageLabel& a, const PageLabel& b) { return a.offset < b.offset; });
  // Forms read alike could claim one span twice (a meta written inside PHP code is both): once.
  std::vector<PageLabel> apart;
  for (PageLabel& label : labels) {
    if (apart.empty() || label.offset >= apart.back().offset + apart.back().length)
      apart.push_back(std::move(label));
  }
  return apart;
}

LabelPlan PlanUtf8Label(std::string_view head, std::string_view fileName) {
  LabelPlan plan;
  const std::vector<PageLabel> labels = FindPageLabels(head, fileName);
  bool readByBrowsers = false;  // a label an HTML page's browser uses: a meta, a header
  for (const PageLabel& label : labels) {
    if (!plan.from && !label.shadowed) plan.from = label.value;
    if (label.form != PageLabel::Form::XmlEncoding) readByBrowsers = true;
    if (SaysUtf8(label)) continue;
    plan.edits.push_back({label.offset, label.length,
                          label.form == PageLabel::Form::AspCodePage ? "65001" : "utf-8"});
  }
  if (!labels.empty()) plan.how = LabelPlan::How::Rewritten;
  if (!readByBrowsers && LabelFormsOf(fileName).insert) {
    if (auto edit = InsertMeta(head)) {
      plan.edits.push_back(std::move(*edit));
      std::stable_sort(plan.edits.begin(), plan.edits.end(),
                       [](const PageEdit& a, const PageEdit& b) { return a.offset < b.offset; });
      if (labels.empty()) plan.how = LabelPlan::How::Added;
    }
  }
  return plan;
}

}  // namespace veltorin
