#include "engine/html_context.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/ascii_case.hpp"
#include "engine/char_refs.hpp"
#include "engine/scan.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELTORIN_SIMD_X86 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltorin {

// The tokenizer states of the HTML standard that decide where scripts and styles start and end.
// Character references and the DOCTYPE's parts are left out: DOCTYPE and every bogus comment end
// at the first '>', and the states inside a comment that only tell parse errors apart end it
// where "-->" or "--!>" would.
enum class HtmlContextScanner::State : std::uint8_t {
  Data,
  TagOpen,
  EndTagOpen,
  TagName,
  BeforeAttrName,
  AttrName,
  AfterAttrName,
  BeforeAttrValue,
  AttrValueDouble,
  AttrValueSingle,
  AttrValueUnquoted,
  AfterAttrValueQuoted,
  SelfClosing,
  MarkupDeclaration,
  MarkupDeclarationDash,
  CommentStart,
  CommentStartDash,
  Comment,
  CommentEndDash,
  CommentEnd,
  CommentEndBang,
  BogusComment,
  RawText,  // RAWTEXT and RCDATA: only their end tag ends them
  RawTextLess,
  ScriptData,
  ScriptLess,
  ScriptEscapeStart,
  ScriptEscapeStartDash,
  ScriptEscaped,
  ScriptEscapedDash,
  ScriptEscapedDashDash,
  ScriptEscapedLess,
  ScriptDoubleEscapeStart,
  ScriptDoubleEscaped,
  ScriptDoubleEscapedDash,
  ScriptDoubleEscapedDashDash,
  ScriptDoubleEscapedLess,
  ScriptDoubleEscapeEnd,
  TextEndTagOpen,  // "</" in RAWTEXT, RCDATA or script data, escaped or not
  TextEndTagName,
  Plaintext,
};

namespace {

using State = HtmlContextScanner::State;

// The states that wait for one byte, which is taken and leads to `then`. In a state that
// `skips`, every other byte stays in it; else any other byte is looked at again in `otherwise`.
struct ByteRule {
  char byte = 0;
  bool skips = false;
  State then{};
  State otherwise{};
};

constexpr auto kByteRules = [] {
  std::array<ByteRule, static_cast<std::size_t>(State::Plaintext) + 1> rules{};
  auto rule = [&](State state, ByteRule value) { rules[static_cast<std::size_t>(state)] = value; };
  // Markup declarations: "<!--" opens a comment, anything else (DOCTYPE too, which also ends at
  // the first '>') a bogus comment.
  rule(State::MarkupDeclaration, {'-', false, State::MarkupDeclarationDash, State::BogusComment});
  rule(State::MarkupDeclarationDash, {'-', false, State::CommentStart, State::BogusComment});
  rule(State::Comment, {'-', true, State::CommentEndDash, {}});
  rule(State::CommentEndDash, {'-', false, State::CommentEnd, State::Comment});
  rule(State::BogusComment, {'>', true, State::Data, {}});
  // Texts that only an end tag ends, from its '<'.
  rule(State::RawText, {'<', true, State::RawTextLess, {}});
  rule(State::ScriptData, {'<', true, State::ScriptLess, {}});
  rule(State::RawTextLess, {'/', false, State::TextEndTagOpen, State::RawText});
  // "<!--" in a script.
  rule(State::ScriptEscapeStart, {'-', false, State::ScriptEscapeStartDash, State::ScriptData});
  rule(State::ScriptEscapeStartDash, {'-', false, State::ScriptEscapedDashDash, State::ScriptData});
  rule(State::ScriptDoubleEscapedLess,
       {'/', false, State::ScriptDoubleEscapeEnd, State::ScriptDoubleEscaped});
  return rules;
}();

constexpr std::string_view kScript = "script";
// Longer type values match none of the types that count.
constexpr std::size_t kMaxType = 1024;

bool IsSpace(char c) {
  // CR is whitespace too: the standard's input stream turns it into LF first.
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
}

bool IsAlpha(char c) {
  return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}

std::size_t Find(const char* data, std::size_t from, std::size_t size, char c) {
  const void* at = std::memchr(data + from, c, size - from);
  return at == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(at) - data);
}

// The bytes equal to one of `wanted` among the 16 at `p`, a bit each.
struct BaselineBytes {
#if defined(__SSE2__)
  static constexpr std::size_t kWidth = 16;
  template <char... wanted>
  static unsigned Match(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(wanted)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  }
#else
  static constexpr std::size_t kWidth = 0;  // byte by byte
  template <char... wanted>
  static unsigned Match(const char*) {
    return 0;
  }
#endif
};

#if defined(VELTORIN_SIMD_X86)
// The same among 32 bytes; only ever called from functions built for AVX2.
struct Avx2Bytes {
  static constexpr std::size_t kWidth = 32;
  template <char... wanted>
  [[gnu::target("avx2")]] static unsigned Match(const char* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i hit = _mm256_setzero_si256();
    ((hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(wanted)))), ...);
    return static_cast<unsigned>(_mm256_movemask_epi8(hit));
  }
};
#endif

// The first index in [from, size) holding one of `wanted`, else `size`. Inline and a vector at
// a time, for the short runs between a page's '<'s and inside its tags; memchr's call costs more
// there.
template <typename Lanes, char... wanted>
[[gnu::always_inline]] inline std::size_t FindAnyOf(const char* data, std::size_t from,
                                                    std::size_t size) {
  std::size_t i = from;
  if constexpr (Lanes::kWidth > 0) {
    for (; i + Lanes::kWidth <= size; i += Lanes::kWidth) {
      const unsigned mask = Lanes::template Match<wanted...>(data + i);
      if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
  }
  while (i < size && ((data[i] != wanted) && ...)) ++i;
  return i;
}

template <char... wanted>
std::size_t FindAny(const char* data, std::size_t from, std::size_t size) {
  return FindAnyOf<BaselineBytes, wanted...>(data, from, size);
}

// The tag and attribute states of the HTML standard, with each reconsumed byte followed to the
// state that takes it, for reading the many tags that change nothing in one loop.
enum TagState : std::uint8_t {
  kName,
  kBeforeName,
  kAttrName,
  kAfterName,
  kBeforeValue,
  kUnquoted,
  kAfterQuoted,
  kSelfClosing,
  kDoubleQuoted,
  kSingleQuoted,
  kTagEnd,
};
enum ByteClass : std::uint8_t { kOther, kSpace, kSlash, kEquals, kGreater, kDouble, kSingle };

constexpr std::array<std::uint8_t, 256> kClassOf = [] {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned char c : {' ', '\n', '\t', '\r', '\f'}) classes[c] = kSpace;
  classes['/'] = kSlash;
  classes['='] = kEquals;
  classes['>'] = kGreater;
  classes['"'] = kDouble;
  classes['\''] = kSingle;
  return classes;
}();

constexpr std::uint8_t kNextTagState[8][7] = {
    // Other, space, '/', '=', '>', '"', '\''
    {kName, kBeforeName, kSelfClosing, kName, kTagEnd, kName, kName},
    {kAttrName, kBeforeName, kSelfClosing, kAttrName, kTagEnd, kAttrName, kAttrName},
    {kAttrName, kAfterName, kSelfClosing, kBeforeValue, kTagEnd, kAttrName, kAttrName},
    {kAttrName, kAfterName, kSelfClosing, kBeforeValue, kTagEnd, kAttrName, kAttrName},
    {kUnquoted, kBeforeValue, kUnquoted, kUnquoted, kTagEnd, kDoubleQuoted, kSingleQuoted},
    {kUnquoted, kBeforeName, kUnquoted, kUnquoted, kTagEnd, kUnquoted, kUnquoted},
    {kAttrName, kBeforeName, kSelfClosing, kAttrName, kTagEnd, kAttrName, kAttrName},
    {kAttrName, kBeforeName, kSelfClosing, kAttrName, kTagEnd, kAttrName, kAttrName},
};

// Whether the start tag whose name begins at `from` may change the tokenizer's state: one of
// the names that do, or a name the block cuts.
// For each first letter of those names, their second letters: a bit for each, from 'a'. Most
// names of a page (p, i, span, strong, table) are told apart by these two letters alone.
constexpr auto kSecondLetters = [] {
  std::array<std::uint32_t, 26> second{};
  for (std::string_view name : {"script", "style", "title", "textarea", "xmp", "iframe", "noembed",
                                "noframes", "noscript", "plaintext"}) {
    second[static_cast<std::size_t>(name[0] - 'a')] |= 1u << (name[1] - 'a');
  }
  return second;
}();

[[gnu::always_inline]] inline bool StartTagMayMatter(const char* data, std::size_t from,
                                                     std::size_t size) {
  if (from + 10 > size) return true;
  // Letters in lower case; no other byte becomes one.
  const auto first = static_cast<unsigned>(static_cast<unsigned char>(data[from]) | 0x20) - 'a';
  const auto second =
      static_cast<unsigned>(static_cast<unsigned char>(data[from + 1]) | 0x20) - 'a';
  if (first >= 26 || second >= 26 || (kSecondLetters[first] >> second & 1) == 0) return false;
  std::uint64_t word;
  std::memcpy(&word, data + from, sizeof word);
  // Letters in lower case; no other byte becomes a letter.
  word |= 0x2020202020202020ULL;
  // The name's bytes and the one after it, which must end it.
  auto is = [&](std::string_view name) {
    std::uint64_t wanted = 0;
    std::memcpy(&wanted, name.data(), std::min<std::size_t>(name.size(), 8));
    const std::uint64_t mask = name.size() >= 8 ? ~0ULL : (1ULL << (8 * name.size())) - 1;
    if ((word & mask) != wanted) return false;
    if (name.size() > 8 && (data[from + 8] | 0x20) != name[8]) return false;
    const std::uint8_t after = kClassOf[static_cast<unsigned char>(data[from + name.size()])];
    return after == kSpace || after == kSlash || after == kGreater;
  };
  switch (static_cast<char>(word)) {
    case 's':
      return is(kScript) || is("style");
    case 't':
      return is("title") || is("textarea");
    case 'x':
      return is("xmp");
    case 'i':
      return is("iframe");
    case 'n':
      return is("noembed") || is("noframes") || is("noscript");
    case 'p':
      return is("plaintext");
    default:
      return false;
  }
}

// Where the name of the tag whose '<' is at `at` begins, for a tag that changes nothing; 0 for
// a '<' in text; `kTokenizer` where the whole tokenizer must read on (a tag that may change its
// state, a comment, a markup declaration). `at` + 2 must be inside the block.
constexpr std::size_t kTokenizer = ~std::size_t{0};
[[gnu::always_inline]] inline std::size_t OrdinaryTagName(const char* data, std::size_t at,
                                                          std::size_t size) {
  const char c = data[at + 1];
  if (c == '/') return IsAlpha(data[at + 2]) ? at + 2 : kTokenizer;  // no end tag matters here
  if (IsAlpha(c)) return StartTagMayMatter(data, at + 1, size) ? kTokenizer : at + 1;
  return c == '!' || c == '?' ? kTokenizer : 0;
}

// Reads a tag from the byte after its name's first letter; returns the index after its '>', or
// `size` where the block ends first. Outside a quoted value a '>' ends a tag in every state, so
// the table is followed only up to a quote, to learn whether it opens a value.
template <typename Lanes>
[[gnu::always_inline]] inline std::size_t ReadTag(const char* data, std::size_t j,
                                                  std::size_t size) {
  std::uint8_t state = kName;
  for (;;) {
    const std::size_t stop = FindAnyOf<Lanes, '>', '"', '\''>(data, j, size);
    if (stop == size) return size;
    if (data[stop] == '>') return stop + 1;
    for (; j <= stop; ++j) {
      state = kNextTagState[state][kClassOf[static_cast<unsigned char>(data[j])]];
    }
    if (state < kDoubleQuoted) continue;  // a quote inside a name or an unquoted value
    j = state == kDoubleQuoted ? FindAnyOf<Lanes, '"'>(data, j, size)
                               : FindAnyOf<Lanes, '\''>(data, j, size);
    if (j == size) return size;
    state = kAfterQuoted;
    ++j;
  }
}

// Skips text and the tags that change nothing, most of a page, up to the first '<' that needs
// the whole tokenizer (a tag that may change its state, a comment, a tag the block cuts); returns
// that '<', or `size`.
template <typename Lanes>
[[gnu::always_inline]] inline std::size_t SkipOrdinaryOf(const char* data, std::size_t i,
                                                         std::size_t size) {
  for (;;) {
    i = FindAnyOf<Lanes, '<'>(data, i, size);
    if (i + 2 >= size) return i;
    const std::size_t name = OrdinaryTagName(data, i, size);
    if (name == kTokenizer) return i;
    if (name == 0) {
      ++i;
      continue;
    }
    const std::size_t end = ReadTag<Lanes>(data, name + 1, size);
    if (end == size) return i;
    i = end;
  }
}

#if defined(VELTORIN_SIMD_X86)
[[gnu::target("avx2")]] std::size_t SkipOrdinaryAvx2(const char* data, std::size_t i,
                                                     std::size_t size) {
  return SkipOrdinaryOf<Avx2Bytes>(data, i, size);
}

// '?' or '%', in the long runs of a page outside server code.
[[gnu::target("avx2")]] std::size_t FindServerCodeStartAvx2(const char* data, std::size_t from,
                                                            std::size_t size) {
  return FindAnyOf<Avx2Bytes, '?', '%'>(data, from, size);
}
#endif

std::size_t SkipOrdinary(const char* data, std::size_t i, std::size_t size) {
#if defined(VELTORIN_SIMD_X86)
  if (ActiveSimdLevel() == SimdLevel::Avx2) return SkipOrdinaryAvx2(data, i, size);
#endif
  return SkipOrdinaryOf<BaselineBytes>(data, i, size);
}

std::size_t FindServerCodeStart(const char* data, std::size_t from, std::size_t size) {
#if defined(VELTORIN_SIMD_X86)
  if (ActiveSimdLevel() == SimdLevel::Avx2) return FindServerCodeStartAvx2(data, from, size);
#endif
  return FindAny<'?', '%'>(data, from, size);
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (AsciiLower(text[i]) != lower[i]) return false;
  }
  return true;
}

// A token of an HTTP header, as the parts of a MIME type are.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || IsAlpha(c) ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The types of script whose content is JavaScript or JSON, where character references are not
// read: the JavaScript MIME type essences of the HTML standard (an exact match: with parameters
// the script is a data block), "module", and the JSON ones.
TextContext ContextOfScriptType(std::string_view type) {
  static constexpr std::array<std::string_view, 20> kCode = {"application/ecmascript",
                                                             "application/javascript",
                                                             "application/x-ecmascript",
                                                             "application/x-javascript",
                                                             "text/ecmascript",
                                                             "text/javascript",
                                                             "text/javascript1.0",
                                                             "text/javascript1.1",
                                                             "text/javascript1.2",
                                                             "text/javascript1.3",
                                                             "text/javascript1.4",
                                                             "text/javascript1.5",
                                                             "text/jscript",
                                                             "text/livescript",
                                                             "text/x-ecmascript",
                                                             "text/x-javascript",
                                                             "module",
                                                             "importmap",
                                                             "speculationrules",
                                                             "application/json"};
  for (std::string_view code : kCode) {
    if (EqualsIgnoringCase(type, code)) return TextContext::Script;
  }
  if (EqualsIgnoringCase(type, "text/json")) return TextContext::Script;
  // Any type/subtype+json.
  const std::size_t slash = type.find('/');
  if (slash == std::string_view::npos) return TextContext::Markup;
  const std::string_view top = type.substr(0, slash);
  const std::string_view sub = type.substr(slash + 1);
  constexpr std::string_view kJson = "+json";
  if (IsToken(top) && IsToken(sub) && sub.size() > kJson.size() &&
      EqualsIgnoringCase(sub.substr(sub.size() - kJson.size()), kJson)) {
    return TextContext::Script;
  }
  return TextContext::Markup;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Attribute values have their character references read.
std::string AttributeValue(const std::string& value) {
  return value.find('&') == std::string::npos ? value : DecodeCharacterReferences(value);
}

struct RawTextElement {
  std::string_view name;
  int kind;  // 0 RAWTEXT or RCDATA, 1 style, 2 plaintext
};

// The start tags after which only an end tag of the same name is markup again (noscript as with
// scripting on), and <plaintext>, after which nothing is.
constexpr std::array<RawTextElement, 9> kRawText = {{{"style", 1},
                                                     {"xmp", 0},
                                                     {"iframe", 0},
                                                     {"noembed", 0},
                                                     {"noframes", 0},
                                                     {"noscript", 0},
                                                     {"title", 0},
                                                     {"textarea", 0},
                                                     {"plaintext", 2}}};

}  // namespace

HtmlContextScanner::HtmlContextScanner(TextContext whole) : fixed_(true), fixedContext_(whole) {}

// Every other member is set before it is read again once the next tag starts.
bool HtmlContextScanner::AtRest() const {
  return !fixed_ && state_ == State::Data && context_ == TextContext::Markup;
}

void HtmlContextScanner::Change(TextContext context, std::uint64_t offset,
                                std::vector<ContextChange>& changes) {
  if (context == context_) return;
  context_ = context;
  changes.push_back({offset, context});
}

void HtmlContextScanner::AttrNameDone() {
  const std::string_view name(attrName_, attrNameLength_ <= sizeof attrName_ ? attrNameLength_ : 0);
  attr_ = Attr::None;
  // The first of two attributes of one name counts; the second is dropped.
  if (name == "type" && !hasType_) {
    hasType_ = true;
    type_.clear();
    attr_ = Attr::Type;
  } else if (name == "language" && !hasLanguage_) {
    hasLanguage_ = true;
    language_.clear();
    attr_ = Attr::Language;
  }
}

void HtmlContextScanner::StartTagDone(std::uint64_t after, std::vector<ContextChange>& changes) {
  state_ = State::Data;
  if (kind_ == Kind::Script) {
    state_ = textState_ = State::ScriptData;
    endName_ = kScript;
    // The standard's script type: an empty type, or none and no language, is JavaScript; a
    // language alone gives "text/" and the language.
    std::string type = "text/javascript";
    bool tooLong = false;
    if (hasType_) {
      tooLong = type_.size() > kMaxType;
      if (!type_.empty()) type = TrimSpace(AttributeValue(type_));
    } else if (hasLanguage_ && !language_.empty()) {
      tooLong = language_.size() > kMaxType;
      type = "text/" + AttributeValue(language_);
    }
    Change(tooLong ? TextContext::Markup : ContextOfScriptType(type), after, changes);
  } else if (kind_ == Kind::Style) {
    state_ = textState_ = State::RawText;
    Change(TextContext::Style, after, changes);
  } else if (kind_ == Kind::RawText) {
    state_ = textState_ = State::RawText;
  } else if (kind_ == Kind::Plaintext) {
    state_ = State::Plaintext;
  }
}

void HtmlContextScanner::StartAttr() {
  attr_ = Attr::None;
  attrNameLength_ = 0;
}

void HtmlContextScanner::AppendValue(const char* text, std::size_t length) {
  if (attr_ == Attr::None) return;
  std::string& value = attr_ == Attr::Type ? type_ : language_;
  // One byte past the longest value that counts marks it as too long.
  value.append(text, std::min(length, kMaxType + 1 - std::min(value.size(), kMaxType + 1)));
}

HtmlContextScanner::Step HtmlContextScanner::TagStep(char c) {
  switch (state_) {
    case State::BeforeAttrName:
      if (IsSpace(c)) return Step::Consumed;
      if (c == '/' || c == '>') {
        state_ = State::AfterAttrName;
        return Step::Reconsume;
      }
      StartAttr();
      state_ = State::AttrName;
      if (c != '=') return Step::Reconsume;
      // An '=' there starts the attribute's name.
      attrNameLength_ = 1;
      attrName_[0] = '=';
      return Step::Consumed;
    case State::AttrName:
      if (IsSpace(c) || c == '/' || c == '>' || c == '=') {
        if (capture_) AttrNameDone();
        if (c == '=') {
          state_ = State::BeforeAttrValue;
          return Step::Consumed;
        }
        state_ = State::AfterAttrName;
        return Step::Reconsume;
      }
      if (attrNameLength_ < sizeof attrName_) attrName_[attrNameLength_] = AsciiLower(c);
      ++attrNameLength_;
      return Step::Consumed;
    case State::AfterAttrName:
      if (IsSpace(c)) return Step::Consumed;
      if (c == '/') {
        state_ = State::SelfClosing;
        return Step::Consumed;
      }
      if (c == '=') {
        state_ = State::BeforeAttrValue;
        return Step::Consumed;
      }
      if (c == '>') return Step::TagEnd;
      StartAttr();
      state_ = State::AttrName;
      return Step::Reconsume;
    case State::BeforeAttrValue:
      if (IsSpace(c)) return Step::Consumed;
      if (c == '"' || c == '\'') {
        state_ = c == '"' ? State::AttrValueDouble : State::AttrValueSingle;
        return Step::Consumed;
      }
      if (c == '>') return Step::TagEnd;
      state_ = State::AttrValueUnquoted;
      return Step::Reconsume;
    case State::AttrValueUnquoted:
      if (IsSpace(c)) {
        attr_ = Attr::None;
        state_ = State::BeforeAttrName;
        return Step::Consumed;
      }
      if (c == '>') return Step::TagEnd;
      AppendValue(&c, 1);
      return Step::Consumed;
    case State::AfterAttrValueQuoted:
      if (IsSpace(c)) {
        state_ = State::BeforeAttrName;
        return Step::Consumed;
      }
      if (c == '/') {
        state_ = State::SelfClosing;
        return Step::Consumed;
      }
      if (c == '>') return Step::TagEnd;
      state_ = State::BeforeAttrName;
      return Step::Reconsume;
    case State::SelfClosing:
      // The flag changes nothing here: <script/> starts a script too.
      if (c == '>') return Step::TagEnd;
      state_ = State::BeforeAttrName;
      return Step::Reconsume;
    default:
      return Step::Consumed;
  }
}

void HtmlContextScanner::TagDone(std::uint64_t after, std::vector<ContextChange>& changes) {
  if (endTag_) {
    state_ = State::Data;
  } else {
    StartTagDone(after, changes);
  }
}

void HtmlContextScanner::Feed(std::string_view block, std::uint64_t offset,
                              std::vector<ContextChange>& changes) {
  if (fixed_) {
    if (!block.empty()) Change(fixedContext_, offset, changes);
    return;
  }
  const char* data = block.data();
  const std::size_t size = block.size();
  std::size_t i = 0;
  // Each case looks at data[i]; "reconsume" is a state change without ++i.
  while (i < size) {
    const char c = data[i];
    if (const ByteRule& rule = kByteRules[static_cast<std::size_t>(state_)]; rule.byte != 0) {
      if (rule.skips) {
        i = Find(data, i, size, rule.byte);
        if (i == size) break;
        tagStart_ = offset + i;
      } else if (c != rule.byte) {
        state_ = rule.otherwise;
        continue;
      }
      matched_ = 0;
      state_ = rule.then;
      ++i;
      continue;
    }
    switch (state_) {
      case State::Data:
        i = SkipOrdinary(data, i, size);
        if (i < size) {
          tagStart_ = offset + i;
          state_ = State::TagOpen;
          ++i;
        }
        break;

      case State::TagOpen:
        if (IsAlpha(c)) {
          state_ = State::TagName;
          endTag_ = false;
          matched_ = 0;
        } else if (c == '!') {
          state_ = State::MarkupDeclaration;
          ++i;
        } else if (c == '/') {
          state_ = State::EndTagOpen;
          ++i;
        } else if (c == '?') {
          state_ = State::BogusComment;
        } else {
          state_ = State::Data;
        }
        break;

      case State::EndTagOpen:
        if (IsAlpha(c)) {
          state_ = State::TagName;
          endTag_ = true;
          matched_ = 0;
        } else if (c == '>') {
          state_ = State::Data;
          ++i;
        } else {
          state_ = State::BogusComment;
        }
        break;

      case State::TagName: {
        // The name up to its end, kept while it may still be one that matters.
        std::size_t j = i;
        while (j < size && !IsSpace(data[j]) && data[j] != '/' && data[j] != '>') {
          if (matched_ < sizeof name_) name_[matched_] = AsciiLower(data[j]);
          ++matched_;
          ++j;
        }
        i = j;
        if (i == size) break;
        kind_ = Kind::Other;
        capture_ = false;
        if (!endTag_ && matched_ <= sizeof name_) {
          const std::string_view name(name_, matched_);
          if (name == kScript) {
            kind_ = Kind::Script;
            capture_ = true;
            hasType_ = hasLanguage_ = false;
            attr_ = Attr::None;
          } else {
            for (const RawTextElement& element : kRawText) {
              if (name != element.name) continue;
              kind_ = element.kind == 1   ? Kind::Style
                      : element.kind == 2 ? Kind::Plaintext
                                          : Kind::RawText;
              endName_ = element.name;
            }
          }
        }
        state_ = State::BeforeAttrName;
        break;
      }

      case State::BeforeAttrName:
      case State::AttrName:
      case State::AfterAttrName:
      case State::BeforeAttrValue:
      case State::AttrValueUnquoted:
      case State::AfterAttrValueQuoted:
      case State::SelfClosing: {
        if (!capture_) {
          // Outside a quoted value the first '>' ends the tag in every state; only a quote
          // needs the exact state, to tell whether it opens a value.
          const std::size_t end = FindAny<'>', '"', '\''>(data, i, size);
          while (i < end) {
            if (TagStep(data[i]) != Step::Reconsume) ++i;
          }
          if (i == size) break;
          if (data[i] == '>') {
            ++i;
            TagDone(offset + i, changes);
            break;
          }
        }
        const Step step = TagStep(data[i]);
        if (step == Step::Reconsume) break;
        ++i;
        if (step == Step::TagEnd) TagDone(offset + i, changes);
        break;
      }

      case State::AttrValueDouble:
      case State::AttrValueSingle: {
        const std::size_t end = Find(data, i, size, state_ == State::AttrValueDouble ? '"' : '\'');
        AppendValue(data + i, end - i);
        i = end;
        if (i < size) {
          state_ = State::AfterAttrValueQuoted;
          attr_ = Attr::None;
          ++i;
        }
        break;
      }

      case State::CommentStart:
      case State::CommentStartDash:
        if (c == '-') {
          state_ = state_ == State::CommentStart ? State::CommentStartDash : State::CommentEnd;
          ++i;
        } else if (c == '>') {  // <!--> and <!--->
          state_ = State::Data;
          ++i;
        } else {
          state_ = State::Comment;
        }
        break;

      case State::CommentEnd:
        if (c == '>') {
          state_ = State::Data;
        } else if (c == '!') {
          state_ = State::CommentEndBang;
        } else if (c != '-') {
          state_ = State::Comment;
          break;
        }
        ++i;
        break;

      case State::CommentEndBang:
        if (c == '-') {
          state_ = State::CommentEndDash;
          ++i;
        } else if (c == '>') {
          state_ = State::Data;
          ++i;
        } else {
          state_ = State::Comment;
        }
        break;

      case State::ScriptLess:
        if (c == '/') {
          textState_ = State::ScriptData;
          state_ = State::TextEndTagOpen;
          ++i;
        } else if (c == '!') {
          state_ = State::ScriptEscapeStart;
          ++i;
        } else {
          state_ = State::ScriptData;
        }
        break;

      case State::ScriptEscaped:
      case State::ScriptDoubleEscaped: {
        const bool twice = state_ == State::ScriptDoubleEscaped;
        i = FindAny<'-', '<'>(data, i, size);
        if (i == size) break;
        if (data[i] == '-') {
          state_ = twice ? State::ScriptDoubleEscapedDash : State::ScriptEscapedDash;
        } else {
          tagStart_ = offset + i;
          state_ = twice ? State::ScriptDoubleEscapedLess : State::ScriptEscapedLess;
        }
        ++i;
        break;
      }

      case State::ScriptEscapedDash:
      case State::ScriptEscapedDashDash:
      case State::ScriptDoubleEscapedDash:
      case State::ScriptDoubleEscapedDashDash: {
        const bool twice = state_ == State::ScriptDoubleEscapedDash ||
                           state_ == State::ScriptDoubleEscapedDashDash;
        const bool dashDash =
            state_ == State::ScriptEscapedDashDash || state_ == State::ScriptDoubleEscapedDashDash;
        if (c == '-') {
          state_ = twice ? State::ScriptDoubleEscapedDashDash : State::ScriptEscapedDashDash;
        } else if (c == '<') {
          tagStart_ = offset + i;
          state_ = twice ? State::ScriptDoubleEscapedLess : State::ScriptEscapedLess;
        } else if (c == '>' && dashDash) {
          state_ = State::ScriptData;
        } else {
          state_ = twice ? State::ScriptDoubleEscaped : State::ScriptEscaped;
        }
        ++i;
        break;
      }

      case State::ScriptEscapedLess:
        if (c == '/') {
          textState_ = State::ScriptEscaped;
          state_ = State::TextEndTagOpen;
          ++i;
        } else if (IsAlpha(c)) {
          state_ = State::ScriptDoubleEscapeStart;
          matched_ = 0;
        } else {
          state_ = State::ScriptEscaped;
        }
        break;

      case State::ScriptDoubleEscapeStart:
      case State::ScriptDoubleEscapeEnd: {
        // "<script" after "<!--" in a script escapes it twice: then its "</script" ends only
        // that; "-->" ends both.
        const bool start = state_ == State::ScriptDoubleEscapeStart;
        const State stay = start ? State::ScriptEscaped : State::ScriptDoubleEscaped;
        const State other = start ? State::ScriptDoubleEscaped : State::ScriptEscaped;
        if (IsSpace(c) || c == '/' || c == '>') {
          state_ = matched_ == kScript.size() ? other : stay;
          ++i;
        } else if (IsAlpha(c) && matched_ < kScript.size() && AsciiLower(c) == kScript[matched_]) {
          ++matched_;
          ++i;
        } else {
          state_ = stay;  // any other letter: not "script" any more
        }
        break;
      }

      case State::TextEndTagOpen:
        if (IsAlpha(c)) {
          state_ = State::TextEndTagName;
          matched_ = 0;
        } else {
          state_ = textState_;
        }
        break;

      case State::TextEndTagName:
        if (IsSpace(c) || c == '/' || c == '>') {
          if (matched_ != endName_.size()) {
            state_ = textState_;
            break;
          }
          // The element's end tag: markup again from its '<'.
          Change(TextContext::Markup, tagStart_, changes);
          endTag_ = true;
          capture_ = false;
          state_ = c == '>' ? State::Data : c == '/' ? State::SelfClosing : State::BeforeAttrName;
          ++i;
        } else if (IsAlpha(c) && matched_ < endName_.size() &&
                   AsciiLower(c) == endName_[matched_]) {
          ++matched_;
          ++i;
        } else {
          state_ = textState_;
        }
        break;

      case State::Plaintext:
        i = size;
        break;

      default:  // the states of kByteRules
        break;
    }
  }
}

void ServerCodeCounter::Feed(std::string_view block) {
  const char* data = block.data();
  const std::size_t size = block.size();
  std::size_t i = 0;
  while (i < size) {
    const char c = data[i];
    switch (state_) {
      case State::Outside: {
        // '?' and '%' are rarer than '<' in a page: each is looked for, then the byte before.
        i = FindServerCodeStart(data, i, size);
        if (i == size) break;
        const char before = i > 0 ? data[i - 1] : last_;
        if (before == '<' && data[i] == '?') {
          state_ = State::LessQuestion;
        } else if (before == '<') {
          state_ = State::InCode;
          closer_ = '%';
        }
        ++i;
        break;
      }
      case State::LessQuestion:
        if (c == '=') {
          state_ = State::InCode;
          closer_ = '?';
          ++i;
        } else if (AsciiLower(c) == 'p') {
          state_ = State::Php;
          matched_ = 1;
          ++i;
        } else {
          state_ = State::Outside;  // <?xml and other processing instructions
        }
        break;
      case State::Php:
        if (AsciiLower(c) != "php"[matched_]) {
          state_ = State::Outside;
          break;
        }
        ++i;
        if (++matched_ == 3) {
          state_ = State::InCode;
          closer_ = '?';
        }
        break;
      case State::InCode: {
        const std::size_t end = Find(data, i, size, closer_);
        for (; i < end; ++i) highBytes_ += static_cast<unsigned char>(data[i]) >> 7;
        if (i < size) {
          state_ = State::Closing;
          ++i;
        }
        break;
      }
      case State::Closing:
        // "?>" or "%>" ends the code; anything else is more of it.
        if (c == '>') {
          state_ = State::Outside;
          ++i;
        } else {
          state_ = State::InCode;
        }
        break;
    }
  }
  if (size > 0) last_ = data[size - 1];
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, char32_t value, int minDigits) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHexDigits[value & 15];
    value >>= 4;
  } while (value != 0 || n < minDigits);
  while (n > 0) out += digits[--n];
}

void AppendJavaScriptEscape(std::string& out, char32_t c) {
  if (c > 0xFFFF) {
    // A surrogate pair, as JSON needs too.
    c -= 0x10000;
    AppendJavaScriptEscape(out, 0xD800 + (c >> 10));
    AppendJavaScriptEscape(out, 0xDC00 + (c & 0x3FF));
    return;
  }
  out += "\\u";
  AppendHex(out, c, 4);
}

void AppendCssEscape(std::string& out, char32_t c) {
  out += '\\';
  AppendHex(out, c, 1);
  out += ' ';  // ends the escape, so a hex digit after it stays text
}

bool IsMarkupCharacter(char32_t c) {
  return c == '<' || c == '>' || c == '&' || c == '"' || c == '\'';
}

// In a script or a style, what a reference gives is text: written raw, a quote, a backslash or a
// line end would end a string, and "<" could end the script.
bool NeedsEscape(char32_t c) {
  if (c >= 0x80) return true;
  return !(c == ' ' || (c >= '0' && c <= '9') || IsAlpha(static_cast<char>(c)));
}

}  // namespace

ContextText TextInContext(std::string_view tableText, TextContext context, OutputForm form) {
  ContextText out;
  if (context == TextContext::Markup && form == OutputForm::Entities) {
    out.text = tableText;
    return out;
  }
  out.text.reserve(tableText.size() + 8);
  std::size_t i = 0;
  while (i < tableText.size()) {
    const std::size_t amp = Find(tableText.data(), i, tableText.size(), '&');
    out.text.append(tableText, i, amp - i);
    if (amp == tableText.size()) break;
    const CharacterReference ref = MatchCharacterReference(tableText.substr(amp));
    if (ref.length == 0) {
      out.text += '&';
      i = amp + 1;
      continue;
    }
    const std::string_view written = tableText.substr(amp, ref.length);
    i = amp + ref.length;
    const char32_t* points = ref.codePoints;
    if (context == TextContext::Markup) {
      if (IsMarkupCharacter(points[0]) || (ref.count == 2 && IsMarkupCharacter(points[1]))) {
        out.text += written;
      } else {
        for (std::uint8_t k = 0; k < ref.count; ++k) AppendUtf8(out.text, points[k]);
      }
      continue;
    }
    for (std::uint8_t k = 0; k < ref.count; ++k) {
      const char32_t c = points[k];
      if (!NeedsEscape(c) || (c >= 0x80 && form == OutputForm::Utf8)) {
        AppendUtf8(out.text, c);
        continue;
      }
      ++out.escaped;
      if (context == TextContext::Script) {
        AppendJavaScriptEscape(out.text, c);
      } else {
        AppendCssEscape(out.text, c);
      }
    }
  }
  return out;
}

}  // namespace veltorin
