/*
 * Checks that a page scanner places each change between markup, script and style at the right
 * byte, and that text put in place of high bytes is escaped to suit its context. The scanner
 * appends changes to a list; helpers expand that list into one context per byte and then into
 * letters that tables of hand-written pages can spell out. A random page generator records the
 * context of what it writes, so scans can be held against a second source and converted text
 * decoded back. Most scanner tests also cut pages into blocks, since the result must depend only
 * on the bytes and not on where a block ends. Server code counting and the SIMD levels of the scan
 * are held to the same kind of comparison.
 */
#include "engine/html_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/char_refs.hpp"
#include "support/simd_levels.hpp"

namespace veltorin {
namespace {

// Feeds `page` in blocks that end at each of `cuts` (ascending) and at its end.
std::vector<ContextChange> Scan(std::string_view page, const std::vector<std::size_t>& cuts = {}) {
  // One scanner lives through all the blocks, because a tag or comment cut in two is recognised
  // only from the state carried over from the block before.
  HtmlContextScanner scanner;
  std::vector<ContextChange> changes;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // The second argument is the block's offset in the whole page, so the changes of differently
    // cut scans can be compared directly. A cut at 0 or at the page's end gives an empty block,
    // which must add nothing.
    scanner.Feed(page.substr(from, cut - from), from, changes);
    from = cut;
  }
  scanner.Feed(page.substr(from), from, changes);
  return changes;
}

// The context of every byte; a later change at one offset holds.
std::vector<TextContext> ContextsOfBytes(std::size_t size,
                                         const std::vector<ContextChange>& changes) {
  // A page starts as markup without a change that says so, so the expansion has to begin from
  // Markup. The changes must be in ascending order of offset, since the walk below goes through
  // them once and does not look back.
  std::vector<TextContext> contexts(size, TextContext::Markup);
  TextContext current = TextContext::Markup;
  std::size_t next = 0;
  for (std::size_t at = 0; at < size; ++at) {
    while (next < changes.size() && changes[next].offset <= at) current = changes[next++].context;
    contexts[at] = current;
  }
  return contexts;
}

// Anything that is neither script nor style reads as 'M'.
char Letter(TextContext context) {
  return context == TextContext::Script ? 'J' : context == TextContext::Style ? 'C' : 'M';
}

// A letter for the context of each high byte of the page: M markup, J script, C style.
std::string ContextLetters(std::string_view page, const std::vector<ContextChange>& changes) {
  // For "^<script>^</script>^" with its high bytes in place, the bytes at 0, 9 and 19 are the high
  // ones and the result is "MJM". ASCII bytes are skipped, so a change that is a few bytes off
  // within a tag goes unseen here; the random pages compare all bytes.
  const std::vector<TextContext> contexts = ContextsOfBytes(page.size(), changes);
  std::string letters;
  for (std::size_t at = 0; at < page.size(); ++at) {
    if (static_cast<unsigned char>(page[at]) >= 0x80) letters += Letter(contexts[at]);
  }
  return letters;
}

// One row of the table: `contexts` holds one letter for each '^' of `page`, in order.
struct ContextCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  std::string page;  // each '^' stands for a high byte
  std::string contexts;
};

// Each '^' becomes exactly one byte, so offsets in the row's text stay valid in the page.
std::string WithHighBytes(std::string page) {
  std::replace(page.begin(), page.end(), '^', '\xE9');
  return page;
}

// One script of each type, each holding one high byte.
std::string ScriptsOfTypes(std::initializer_list<std::string_view> types) {
  // Nothing outside the scripts holds a '^', so the expected string has exactly one letter for
  // each type: 16 types of JavaScript give 16 times 'J'.
  std::string page;
  for (std::string_view type : types) {
    page += "<script type=\"";
    page += type;
    page += "\">^</script>";
  }
  return page;
}

class ContextTableTest : public testing::TestWithParam<ContextCase> {};

// Each row whole, then cut in two at every byte: the changes may not depend on the cut.
TEST_P(ContextTableTest, FindsTheContextOfEachHighByte) {
  const std::string page = WithHighBytes(GetParam().page);
  // The uncut scan is checked against the row first; the cut scans then only need to equal it,
  // changes and offsets alike.
  const std::vector<ContextChange> whole = Scan(page);
  EXPECT_EQ(ContextLetters(page, whole), GetParam().contexts);
  // Equal offsets are allowed, as an element without content can open and close its context at one
  // place; ContextsOfBytes relies on the order.
  for (std::size_t i = 1; i < whole.size(); ++i) EXPECT_LE(whole[i - 1].offset, whole[i].offset);
  // Both ends are included, so an empty first block and an empty last block are tried too.
  for (std::size_t cut = 0; cut <= page.size(); ++cut) {
    ASSERT_EQ(Scan(page, {cut}), whole) << "cut at " << cut;
  }
}

// Letters follow the carets from left to right. In TypeBeforeLanguage, type=text/plain wins over a
// JavaScript language, and an empty type still wins over vbscript, hence "MJ". In ShortEscapes,
// "<!-->" opens and closes the escape at once, so the "<script>" after it is plain text and the
// next "</script>" ends the element: 'J', 'J', 'M'. In the last part of NoDoubleEscape, "--!>"
// ends a comment in markup but not an escape in a script, so both carets there stay 'J'.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextTableTest,
    testing::Values(
        // Script types: JavaScript and JSON content take escapes, every other type keeps the text.
        ContextCase{"NoType", "^<script>^</script>^", "MJM"},
        ContextCase{"JavaScriptTypes",
                    ScriptsOfTypes({"text/javascript", "application/javascript",
                                    "application/ecmascript", "application/x-ecmascript",
                                    "application/x-javascript", "text/ecmascript",
                                    "text/javascript1.0", "text/javascript1.5", "text/jscript",
                                    "text/livescript", "text/x-ecmascript", "text/x-javascript",
                                    "module", "TEXT/JavaScript", "Module", " text/javascript\n"}),
                    std::string(16, 'J')},
        ContextCase{"JsonTypes",
                    ScriptsOfTypes({"application/json", "text/json", "application/ld+json",
                                    "importmap", "application/manifest+json", "speculationrules",
                                    "APPLICATION/LD+JSON"}),
                    std::string(7, 'J')},
        ContextCase{"OtherTypes",
                    ScriptsOfTypes({"text/template", "text/x-handlebars-template", "text/html",
                                    "text/plain", "text/vbscript", "foo", " ", "json", "+json",
                                    "text/+json", "text/javascript; charset=utf-8",
                                    "application/json;x=y", "text/javascript1.6", "javascript"}),
                    std::string(14, 'M')},
        ContextCase{"TypeWithoutValueOrEmpty",
                    "<script type>^</script><script type=''>^</script><script type=>^</script>",
                    "JJJ"},
        ContextCase{"TypeUnquotedAndReferenceInIt",
                    "<script type=module>^</script><script type=text/template>^</script>"
                    "<script type=\"text&#47;javascript\">^</script>",
                    "JMJ"},
        ContextCase{"LanguageWithoutType",
                    "<script language=\"JavaScript\">^</script><script language=javascript1.2>^"
                    "</script><script language=vbscript>^</script><script language=\"\">^</script>",
                    "JJMJ"},
        ContextCase{"TypeBeforeLanguage",
                    "<script language=javascript type=text/plain>^</script>"
                    "<script type='' language=vbscript>^</script>",
                    "MJ"},
        ContextCase{"FirstOfTwoTypesCounts",
                    "<script type=text/plain TYPE=text/javascript>^</script>"
                    "<script type=module type=text/plain>^</script>",
                    "MJ"},
        ContextCase{"OtherAttributesAreNotTheType",
                    "<script data-type=\"text/plain\" xtype=text/plain src=\"a.js\" defer>^"
                    "</script><script async type=text/plain>^</script>",
                    "JM"},
        ContextCase{"ScriptTagForms",
                    "<SCRIPT>^</SCRIPT><script/>^</script><script\r\n>^</script><<script>^</script>"
                    "<script defer/>^</script>^",
                    "JJJJJM"},
        ContextCase{"NotScriptTags", "<scripts>^</scripts><scrip>^<xscript>^", "MMM"},
        // Where a script ends: "</script" and a space, '/' or '>', in any case.
        ContextCase{"EndTagForms",
                    "<script>^</SCRIPT >^<script>^</script/>^<script>^</ScRiPt\n>^"
                    "<script>^</script foo=\"a>b\">^",
                    "JMJMJMJM"},
        ContextCase{"NotEndTags",
                    "<script>^</scriptx>^</ script>^</scr ipt>^\"</scr\" + \"ipt>\"^a<b^</script>^",
                    "JJJJJJM"},
        ContextCase{"EndTagAttributesHideAStartTag", "<script>^</script x='<script>'>^", "JM"},
        ContextCase{"EmptyScript", "<script></script>^<script>^</script>^", "MJM"},
        ContextCase{"ScriptInAScriptIsText", "<script><script>^</script>^", "JM"},
        // "<!--" in a script: "</script>" still ends it, unless "<script" came after the "<!--";
        // then "</script>" ends only that and "-->" ends both.
        ContextCase{"EscapedScriptEnds", "<script><!--^</script>^", "JM"},
        ContextCase{"DoubleEscaped", "<script><!--<script>^</script>^-->^</script>^", "JJJM"},
        ContextCase{"DoubleEscapedInAnyCase", "<script><!--<SCRIPT ^</script>^-->^</script>^",
                    "JJJM"},
        ContextCase{"DoubleEscapeEndsAtItsEndTag", "<script><!--<script>^</script>^</script>^",
                    "JJM"},
        ContextCase{"ArrowEndsTheEscape", "<script><!-- --><script>^</script>^", "JM"},
        ContextCase{"ShortEscapes",
                    "<script><!-->^<script>^</script>^<script><!--->^<script>"
                    "^</script>^",
                    "JJMJJM"},
        ContextCase{"NoDoubleEscape",
                    "<script><!--<scriptx>^</script>^<script><!--<scrip>^</script>^"
                    "<script><!-x<script>^</script>^<script><!--<script>--!>^</script>^",
                    "JMJMJMJJ"},
        ContextCase{"DashesInAnEscape", "<script><!--a-->b--<script>^-->^</script>^", "JJM"},
        ContextCase{"UnclosedScript", "^<script>^</scrip", "MJ"},
        ContextCase{"UnclosedEscapedScript", "<script><!--<script>^</script>^", "JJ"},
        // Style sheets: RAWTEXT, no escapes.
        ContextCase{"Style", "^<style>^</style>^<STYLE media=\"a>b\">^</STYLE >^", "MCMCM"},
        ContextCase{"StyleEnds", "<style><!--</style>^--><style>^</stylex>^</style/>^", "MCCM"},
        ContextCase{"UnclosedStyle", "<style>^", "C"},
        ContextCase{"ScriptEndTagInAStyle", "<style>^</script>^</style>^", "CCM"},
        // Every other place keeps the table text.
        ContextCase{"Attributes",
                    "^<a title=\"^>^<script>\" href='^\"' x=^y>^<img alt=\"</script>\">^",
                    "MMMMMMM"},
        ContextCase{"QuoteThatOpensNoValue",
                    "<a x\"y>^<script>^</script><a x=y\"z>^<script>^</script>"
                    "<a =\">^<script>^</script><a b= c=\">^<script>^</script>",
                    "MJMJMJMJ"},
        ContextCase{"Comments",
                    "<!-- <script> ^ -->^<!-- -- > <script>^ --!>^<script>^</script>"
                    "<!-- --!-> <style>^ -->^",
                    "MMMMJMM"},
        ContextCase{"ShortComments", "<!-->^<script>^</script><!--->^<style>^</style><!---->^",
                    "MJMCM"},
        ContextCase{"BogusComments",
                    "<!DOCTYPE html \"<script>\">^<?php x ?>^<! <script>^</ <script>^<!-<script>^"
                    "</>^<script>^",
                    "MMMMMMJ"},
        ContextCase{"TextThatIsNoTag", "a < b ^ <3 <= ^<script>^", "MMJ"},
        ContextCase{"RcdataAndRawText",
                    "<title><script>^</title>^<textarea><style>^</TEXTAREA>^<xmp><script>^</xmp>"
                    "<noscript><script>^</noscript><iframe><style>^</iframe><noembed><script>^"
                    "</noembed><noframes><script>^</noframes>^<script>^",
                    "MMMMMMMMMMJ"},
        ContextCase{"RcdataNeedsItsOwnEndTag", "<title></script><script>^</title >^<script>^",
                    "MMJ"},
        ContextCase{"Plaintext", "<plaintext></plaintext><script>^", "M"}),
    [](const testing::TestParamInfo<ContextCase>& info) { return std::string(info.param.name); });

// A scanner given a context at construction takes the whole input as that context: neither
// "</script>" nor "<style>" may change it.
TEST(HtmlContextScanner, AFileOfOneContextHasOneChangeAtItsStart) {
  for (TextContext whole : {TextContext::Script, TextContext::Style}) {
    HtmlContextScanner scanner(whole);
    std::vector<ContextChange> changes;
    // An empty first block must neither lose the change at the start nor cause a second one.
    scanner.Feed("", 0, changes);
    scanner.Feed("a</script><style>\xE9", 0, changes);
    // The block before is 18 bytes long: 'a', nine of "</script>", seven of "<style>" and one high
    // byte.
    scanner.Feed("</style>\xE9", 18, changes);
    EXPECT_EQ(changes, (std::vector<ContextChange>{{0, whole}}));
  }
  // Markup passed explicitly differs from the default constructor: here even a "<script>" opens no
  // script. As markup is what readers of the list assume at the start, no change is recorded at
  // all.
  HtmlContextScanner markup(TextContext::Markup);
  std::vector<ContextChange> changes;
  markup.Feed("<script>\xE9", 0, changes);
  EXPECT_TRUE(changes.empty());
}

// `highBytes` counts only the carets between a server code opener and its closer, or the end of
// the page if there is none.
struct ServerCodeCase {
  const char* name;
  std::string page;
  std::uint64_t highBytes;
};

class ServerCodeTest : public testing::TestWithParam<ServerCodeCase> {};

// Fed one byte at a time, openers such as "<?php" and closers such as "?>" are split at each
// possible place, so the counter has to keep a partly matched one between calls.
TEST_P(ServerCodeTest, CountsTheHighBytesInsideTheCode) {
  const std::string page = WithHighBytes(GetParam().page);
  ServerCodeCounter whole;
  whole.Feed(page);
  EXPECT_EQ(whole.highBytes(), GetParam().highBytes);
  ServerCodeCounter bytewise;
  for (char c : page) bytewise.Feed(std::string_view(&c, 1));
  EXPECT_EQ(bytewise.highBytes(), GetParam().highBytes);
}

// In Php the two carets in the quotes and the one after "<?PHP " count, while the first caret and
// the one between the blocks do not, which makes 3. ClosersOfTheOtherKind shows that "%>" does not
// end a "<?php" block nor "?>" a "<%" block. A look-alike opener such as "<?xml" or "<?ph " starts
// no code.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerCodeTest,
    testing::Values(ServerCodeCase{"Php", "^<?php echo '^^'; ?>^<?PHP ^?>", 3},
                    ServerCodeCase{"Echo", "<?= $a . '^' ?>^", 1},
                    ServerCodeCase{"Asp", "<% x = \"^\" %>^<%= '^' %><%@ ^%>", 3},
                    ServerCodeCase{"ClosersOfTheOtherKind", "<?php '%>^' ?><% '?>^' %>", 2},
                    ServerCodeCase{"AlmostClosed", "<?php ? > ^ ?? ^ ?>^", 2},
                    ServerCodeCase{"Unclosed", "<% ^^", 2},
                    ServerCodeCase{"NotServerCode", "^<?xml ^?><?ph ^ ?>< % ^ %><p>^", 0}),
    [](const testing::TestParamInfo<ServerCodeCase>& info) {
      return std::string(info.param.name);
    });

// `table` is the text that stands for a high byte, with character references in it; `text` is what
// it must become in `context`, and `escaped` is how many characters had to be written as escapes.
struct TextCase {
  const char* name;
  std::string table;
  TextContext context;
  OutputForm form;
  std::string text;
  std::size_t escaped;
};

class TextInContextTest : public testing::TestWithParam<TextCase> {};

TEST_P(TextInContextTest, WritesTheTableTextForItsContext) {
  const TextCase& c = GetParam();
  const ContextText result = TextInContext(c.table, c.context, c.form);
  EXPECT_EQ(result.text, c.text);
  EXPECT_EQ(result.escaped, c.escaped);
}

// Short names that keep the rows of the table below readable.
constexpr TextContext kMarkup = TextContext::Markup;
constexpr TextContext kScript = TextContext::Script;
constexpr TextContext kStyle = TextContext::Style;
constexpr OutputForm kEntities = OutputForm::Entities;
constexpr OutputForm kUtf8 = OutputForm::Utf8;

// In ScriptEscapes, U+1F600 becomes the pair D83D DE00, and with the two characters before it the
// count is 3. "&acE;" is one reference to two characters and counts 2. A style escape is closed by
// a space, without which a hex digit after it would be read as part of the number. In the UTF-8
// form, markup keeps references to characters such as '<' and '&', since decoding them would
// create markup, and keeps "&nvlt;" because its text begins with '<'. The literal is split before
// "A" because \x93A would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextInContextTest,
    testing::Values(
        TextCase{"MarkupKeepsTheText", "&eacute;&#x1F600;&lt;", kMarkup, kEntities,
                 "&eacute;&#x1F600;&lt;", 0},
        TextCase{"ScriptEscapes", "&eacute;&#8230;x&#x1F600;", kScript, kEntities,
                 "\\u00E9\\u2026x\\uD83D\\uDE00", 3},
        TextCase{"ScriptTwoCodePoints", "&acE;", kScript, kEntities, "\\u223E\\u0333", 2},
        TextCase{"StyleEscapes", "&eacute;&#x1F600;&#xFFFD;", kStyle, kEntities,
                 "\\E9 \\1F600 \\FFFD ", 3},
        TextCase{"LiteralTextStays", "ae&foo;& \xE9", kScript, kEntities, "ae&foo;& \xE9", 0},
        TextCase{"ReferencedLettersDigitsAndSpacesAsTheyAre", "&#65;&#x31;&#32;", kScript,
                 kEntities, "A1 ", 0},
        // A reference to a quote, a backslash or a line end is text inside a string.
        TextCase{"ScriptPunctuationFromReferences", "&quot;&apos;&bsol;&#10;&lt;/", kScript,
                 kEntities, "\\u0022\\u0027\\u005C\\u000A\\u003C/", 5},
        TextCase{"StylePunctuationFromReferences", "&quot;&NewLine;", kStyle, kEntities,
                 "\\22 \\A ", 2},
        TextCase{"Utf8Decodes", "&eacute;&#x1F600;&#150;&#65;", kMarkup, kUtf8,
                 "\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\x93"
                 "A",
                 0},
        TextCase{"Utf8KeepsMarkupReferences", "&lt;&#62;&amp;&quot;&#x27;&nvlt;&eacute", kMarkup,
                 kUtf8, "&lt;&#62;&amp;&quot;&#x27;&nvlt;\xC3\xA9", 0},
        TextCase{"Utf8InAScript", "&eacute;&quot;", kScript, kUtf8, "\xC3\xA9\\u0022", 1},
        TextCase{"Utf8InAStyle", "&eacute;&apos;", kStyle, kUtf8, "\xC3\xA9\\27 ", 1}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Random pages whose generator knows the context of every byte. The pages have no '&' or
// backslash of their own, so the only references and escapes in the output are the tables'.
class RandomPage {
 public:
  // One seed gives one sequence of pages on a given standard library; the results of
  // uniform_int_distribution may differ between libraries.
  explicit RandomPage(std::uint64_t seed) : random_(seed) {}

  // Overwritten by the next Make, so a caller that joins pages has to copy it first.
  std::string page;
  // Kept as long as `page` by Add, the one place that appends to either.
  std::vector<TextContext> contexts;  // of each byte of `page`

  // Only the final piece is told that it is the last and may leave its element open; an open
  // script earlier would swallow the pieces after it and make their recorded contexts wrong. The
  // random state is not reset, so repeated calls give different pages.
  void Make(std::size_t pieces) {
    page.clear();
    contexts.clear();
    for (std::size_t i = 0; i < pieces; ++i) Piece(i + 1 == pieces);
  }

 private:
  // Gives 0 to n - 1. `n` must be at least 1, as n - 1 would wrap around for 0.
  std::size_t Below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  template <std::size_t N>
  std::string_view Pick(const std::array<std::string_view, N>& options) {
    return options[Below(N)];
  }

  // Tags keep the default context, Markup. Only the content of an element is added with another
  // one, so a change is expected right after the '>' of a start tag and at the '<' of the end tag.
  void Add(std::string_view text, TextContext context = TextContext::Markup) {
    page += text;
    contexts.insert(contexts.end(), text.size(), context);
  }

  // Letters, digits, spaces, punctuation of the context and high bytes: no '<', '>', '&', '-'
  // or backslash, so nothing in it is markup or escape of any state.
  void Text(TextContext context, std::string_view extra = "") {
    static constexpr std::string_view kPlain =
        "abcdefghijklmnopqrstuvwxyzABCDEFXYZ0123456789 \n.,;:(){}=+*";
    // 0 to 23 bytes, so empty text occurs and neighbouring pieces can touch.
    const std::size_t length = Below(24);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      // About three in ten bytes are high and one in ten comes from `extra`; without an `extra`
      // that share falls to the plain characters. Callers must pass in `extra` only what cannot
      // end or change the state they are in.
      const std::size_t kind = Below(10);
      if (kind < 3) {
        text += static_cast<char>(0x80 + Below(128));
      } else if (kind == 3 && !extra.empty()) {
        text += extra[Below(extra.size())];
      } else {
        text += kPlain[Below(kPlain.size())];
      }
    }
    Add(text, context);
  }

  void Attributes() {
    static constexpr std::array<std::string_view, 5> kNames = {" title", " href", " ALT", " x",
                                                               "\ndata-type"};
    // Zero to three attributes, each beginning with white space so that it cannot run into the tag
    // name or the value before it.
    for (std::size_t n = Below(4); n > 0; --n) {
      Add(Pick(kNames));
      switch (Below(4)) {
        case 0:
          Add("=\"");
          // The extra characters leave out the quote that encloses the value, here and in the
          // single-quoted case; that quote would end the value early, and the '>' or "<script>"
          // after it would then count as markup.
          Text(TextContext::Markup, "'><");
          Add("<script>\"");
          break;
        case 1:
          Add(" = '");
          Text(TextContext::Markup, "\"></");
          Add("'");
          break;
        case 2:
          Add("=");
          // An unquoted value with a high byte first, so the value's very first byte is one that
          // gets converted.
          Add(std::string(1, static_cast<char>(0x80 + Below(128))));
          Add("v");
          break;
        default:
          break;  // no value
      }
    }
    if (Below(4) == 0) Add(" /");
  }

  void Script(bool last) {
    // The order matters: the first seven entries make a script of JavaScript or JSON, the rest a
    // script whose content keeps the table text. A new entry has to go on the right side, and the
    // bound below has to move with it.
    static constexpr std::array<std::string_view, 12> kTypes = {
        "",
        " type=\"text/javascript\"",
        " type=module",
        " TYPE='application/ld+json'",
        " type=importmap",
        " language=JavaScript",
        " type=\"\"",
        " type=\"text/template\"",
        " type=text/x-handlebars-template",
        " type=\"text/javascript; charset=utf-8\"",
        " language=vbscript",
        " type=foo"};
    const std::size_t type = Below(kTypes.size());
    // A script of another type still follows the script rules for finding its end; only its
    // content is recorded as Markup.
    const TextContext context = type < 7 ? TextContext::Script : TextContext::Markup;
    Add(Below(2) ? "<script" : "<SCRIPT");
    Add(kTypes[type]);
    if (Below(3) == 0) Add(" defer");
    Add(">");
    // The script's states as the fragments lead through them: 0 data, 1 escaped, 2 double
    // escaped.
    int state = 0;
    for (std::size_t n = Below(8); n > 0; --n) {
      switch (Below(6)) {
        case 0:
          // Steps through the states with the one fragment that moves each on: "<!--" from 0 to 1,
          // "<script>" from 1 to 2, "</script>" from 2 back to 1. That "</script>" is content and
          // gets the script's context, because in state 2 it ends only the inner level.
          Add(state == 0 ? "<!--" : state == 1 ? "<script>" : "</script>", context);
          state = state == 0 ? 1 : state == 1 ? 2 : 1;
          break;
        case 1:
          // In state 0 an arrow would change nothing, so it is left out.
          if (state != 0) {
            Add("-->", context);
            state = 0;
          }
          break;
        // Near misses that leave all three states as they are: a tag name that goes on, an end tag
        // broken by quotes, and a "<!-" without its second dash.
        case 2:
          Add(Pick(std::array<std::string_view, 4>{" a < b ", "</scriptx>", "\"</scr\" + \"ipt>\"",
                                                   "<!-x"}),
              context);
          break;
        default:
          Text(context, "'\"/");
          break;
      }
    }
    if (last && Below(2) == 0) return;  // left open to the end of the page
    // In state 2 the end tag below would only lead back to state 1 and the script would run on
    // into the next piece. States 0 and 1 need no such step, as "</script>" ends the element from
    // either.
    if (state == 2) Add("-->", context);
    Add(Pick(
        std::array<std::string_view, 4>{"</script>", "</SCRIPT >", "</script/>", "</script\n>"}));
  }

  void Style(bool last) {
    Add(Below(2) ? "<style" : "<STYLE media=\"a>b\"");
    Add(">");
    // There are no states to track as in a script: "<!--" means nothing in a style sheet, so
    // "</style" ends it wherever it comes.
    for (std::size_t n = Below(5); n > 0; --n) {
      if (Below(3) == 0) {
        Add(Pick(std::array<std::string_view, 3>{"<!--", "</stylex>", " a < b "}),
            TextContext::Style);
      } else {
        Text(TextContext::Style, "'\"#%@");
      }
    }
    // The random draw happens only for the last piece, which may end the page inside the style
    // sheet.
    if (last && Below(2) == 0) return;
    Add(Below(2) ? "</style>" : "</STYLE >");
  }

  // Text and scripts get two of the nine cases each and so come up twice as often as the other
  // kinds.
  void Piece(bool last) {
    switch (Below(9)) {
      case 0:
      case 1:
        Text(TextContext::Markup, "'\"");
        break;
      case 2:
        // "<scripts" checks that a longer name is not taken for a script; the attributes after it
        // may hold a quoted "<script>", which must not open one either.
        Add(Pick(std::array<std::string_view, 5>{"<p", "<A", "<img", "<scripts", "</div"}));
        Attributes();
        Add(">");
        break;
      case 3:
        Add(Pick(std::array<std::string_view, 3>{"<!--", "<!-- <script> ", "<!-- <style>"}));
        Text(TextContext::Markup);
        // " -- > -->" has a broken closer before the real one, so a scanner that accepts "-- >"
        // would leave the comment too early; the recorded contexts are Markup throughout.
        Add(Pick(std::array<std::string_view, 3>{"-->", "--!>", " -- > -->"}));
        break;
      case 4: {
        // Elements whose content is text up to their own end tag, so the "<script>" or "<style>"
        // put inside must not open anything.
        const std::string_view name =
            Pick(std::array<std::string_view, 4>{"title", "textarea", "xmp", "noscript"});
        Add("<" + std::string(name) + ">");
        Text(TextContext::Markup);
        Add(Pick(std::array<std::string_view, 3>{"<script>", "<style>", "</script>"}));
        Text(TextContext::Markup);
        Add("</" + std::string(name) + ">");
        break;
      }
      case 5:
        // Each of these is complete in itself; "<!-->" is a whole comment, so a scanner that waits
        // for a later "-->" would miss the scripts after it.
        Add(Pick(std::array<std::string_view, 4>{"<!DOCTYPE html>", "<?php x ?>", "<!-->", "</>"}));
        break;
      case 6:
      case 7:
        Script(last);
        break;
      default:
        Style(last);
        break;
    }
  }

  std::mt19937_64 random_;
};

// Turns the escapes of a context back into the characters, as UTF-8: \uXXXX (and surrogate
// pairs) in a script, \HEX and an optional space in a style sheet, character references in
// markup.
std::string Decoded(std::string_view text, TextContext context) {
  if (context == TextContext::Markup) return DecodeCharacterReferences(text);
  std::string out;
  // Reads up to `most` hex digits from `at` and reports through `used` how many there were, which
  // tells the caller how far to move on and whether the escape was well formed.
  auto hex = [&](std::size_t at, std::size_t most, std::size_t& used) {
    char32_t value = 0;
    used = 0;
    while (used < most && at + used < text.size() &&
           std::isxdigit(static_cast<unsigned char>(text[at + used]))) {
      const char c = text[at + used++];
      // Setting bit 0x20 folds capital letters to small ones, so 'F' and 'f' both give 15.
      value = value * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t used = 0;
    if (text[i] != '\\') {
      out += text[i++];
    } else if (context == TextContext::Style) {
      const char32_t c = hex(i + 1, 6, used);
      // An EXPECT, because an ASSERT returns without a value and cannot be used in a function that
      // returns a string. The loop moves past the backslash even when no digit follows, so it
      // still ends.
      EXPECT_GT(used, 0u) << text;
      i += 1 + used;
      // Exactly one space belongs to the escape. In "\E9  a" the first is dropped and the second
      // is the page's own.
      if (i < text.size() && text[i] == ' ') ++i;
      AppendUtf8(out, c);
    } else {
      EXPECT_EQ(text.substr(i, 2), "\\u") << text;
      char32_t c = hex(i + 2, 4, used);
      EXPECT_EQ(used, 4u) << text;
      i += 6;
      // A value in this range takes four hex digits, so `i` is at most the size of the text and
      // substr cannot throw.
      if (c >= 0xD800 && c <= 0xDBFF && text.substr(i, 2) == "\\u") {
        const char32_t low = hex(i + 2, 4, used);
        EXPECT_TRUE(low >= 0xDC00 && low <= 0xDFFF) << text;
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      }
      AppendUtf8(out, c);
    }
  }
  return out;
}

class ContextDifferential : public testing::TestWithParam<OutputForm> {};

// The scanner against the generator's contexts, then the conversion back: each context's
// escapes and references decoded give the page's text, each high byte as its table text reads.
TEST_P(ContextDifferential, DecodingEachContextGivesThePagesText) {
  // Fixed, so a failing round comes up again in the next run.
  std::mt19937_64 random(20270101);
  static constexpr std::array<std::string_view, 12> kTexts = {
      "&eacute;", "&#233;", "&#x1F600;", "ae",     "&hellip;",   "&acE;",
      "&quot;",   "&lt;",   "&#150;",    "&nbsp;", "&#x10FFFF;", "&Scaron;"};
  for (int round = 0; round < 1000; ++round) {
    // One text for each byte from 0x80 to 0xFF, found at the byte's value less 0x80.
    std::array<std::string_view, 128> table;
    for (auto& text : table) text = kTexts[random() % kTexts.size()];
    RandomPage maker(random());
    maker.Make(1 + random() % 24);
    const std::string& page = maker.page;

    // Blocks of at most 40 bytes, so tags, comments and end tags are often split; the first cut
    // may fall at 0.
    std::vector<std::size_t> cuts;
    for (std::size_t at = random() % 40; at < page.size(); at += 1 + random() % 40)
      cuts.push_back(at);
    const std::vector<TextContext> found = ContextsOfBytes(page.size(), Scan(page, cuts));
    std::string wrong;
    for (std::size_t at = 0; at < page.size(); ++at) {
      if (found[at] != maker.contexts[at]) wrong += " " + std::to_string(at);
    }
    // Stops before the conversion: the code below takes the found and the recorded contexts as
    // equal, and a misplaced change would only show up there as puzzling text.
    ASSERT_TRUE(wrong.empty()) << "contexts differ at" << wrong << " of\n" << page;

    // The output in runs of one context, as the generator knows them.
    std::string expected;
    std::string decoded;
    // Escapes can be decoded only by the rules of the context they were written in, so output is
    // collected until the recorded context changes and is then decoded as a whole.
    std::string run;
    for (std::size_t at = 0; at < page.size(); ++at) {
      const auto byte = static_cast<unsigned char>(page[at]);
      if (byte < 0x80) {
        run += page[at];
        expected += page[at];
      } else {
        run += TextInContext(table[byte - 0x80], found[at], GetParam()).text;
        // What the reader of the page should see, whatever the context: the table text with its
        // references resolved.
        expected += DecodeCharacterReferences(table[byte - 0x80]);
      }
      if (at + 1 == page.size() || maker.contexts[at + 1] != maker.contexts[at]) {
        // The entity form must be pure ASCII. The UTF-8 form writes characters directly, so the
        // check does not apply to it.
        if (GetParam() == OutputForm::Entities) {
          EXPECT_TRUE(std::all_of(run.begin(), run.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80;
          })) << run;
        }
        decoded += Decoded(run, maker.contexts[at]);
        run.clear();
      }
    }
    ASSERT_EQ(decoded, expected) << page;
  }
}

// Both forms get the same random rounds, since the generator is seeded inside the test.
INSTANTIATE_TEST_SUITE_P(Forms, ContextDifferential,
                         testing::Values(OutputForm::Entities, OutputForm::Utf8),
                         [](const testing::TestParamInfo<OutputForm>& info) {
                           return info.param == OutputForm::Entities ? "Entities" : "Utf8";
                         });

// Compared with the uncut scan and not with the generator's contexts: a joined page may leave an
// element open, and the next page's start then belongs to that element.
TEST(HtmlContextScanner, BlocksOfEverySizeGiveTheChangesOfTheWholePage) {
  RandomPage maker(7);
  std::string page;
  // Pages joined until every kind of piece is likely in: a long one, a script left open last.
  for (int i = 0; i < 6; ++i) {
    maker.Make(30);
    page += maker.page;
  }
  const std::vector<ContextChange> whole = Scan(page);
  // Guards against a page with so few changes that the comparison would prove little.
  ASSERT_GT(whole.size(), 20u);
  // The largest size yields no cut at all. The work grows with the square of the page's length, so
  // a much longer page would make this test slow.
  for (std::size_t size = 1; size <= page.size(); ++size) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = size; at < page.size(); at += size) cuts.push_back(at);
    ASSERT_EQ(Scan(page, cuts), whole) << "blocks of " << size;
  }
}

// Wherever a scanner is at rest, one made new reads on as it does: a large page's blocks are
// scanned that way ahead of the blocks before them.
TEST(HtmlContextScanner, OneMadeNewReadsOnAsOneAtRestDoes) {
  RandomPage maker(13);
  std::string page;
  for (int i = 0; i < 6; ++i) {
    maker.Make(30);
    page += maker.page;
  }
  HtmlContextScanner scanner;
  std::vector<ContextChange> changes;
  std::size_t rests = 0;
  for (std::size_t at = 0; at < page.size(); ++at) {
    scanner.Feed(page.substr(at, 1), at, changes);
    // Counts only the places at rest and compares at each 53rd of them, because each comparison
    // scans the remainder of the page twice.
    if (!scanner.AtRest() || ++rests % 53 != 0) continue;
    const std::string_view rest = std::string_view(page).substr(at + 1);
    // A copy, so that reading to the end does not disturb the scanner that goes on byte by byte.
    HtmlContextScanner goingOn = scanner;
    HtmlContextScanner madeNew;
    std::vector<ContextChange> ours;
    std::vector<ContextChange> theirs;
    goingOn.Feed(rest, at + 1, ours);
    madeNew.Feed(rest, at + 1, theirs);
    // A new scanner starts in markup and knows nothing of what came before. If AtRest were true
    // inside an open script or a half-read tag, the two could disagree on the changes that follow.
    ASSERT_EQ(theirs, ours) << "from " << at + 1;
  }
  // Both kinds of place are in the page.
  EXPECT_GT(rests, 53u);
  // More than 53 rests mean that at least one comparison was made; fewer than nine tenths of the
  // bytes mean that AtRest is not simply true everywhere.
  EXPECT_LT(rests, page.size() * 9 / 10);
}

// The scan's vector searches at each level the processor has against the baseline: pages long
// enough for the widest vectors, whole and in blocks.
TEST(HtmlContextScanner, EveryLevelOfTheSearchesGivesTheSameChanges) {
  RandomPage maker(11);
  std::string page;
  for (int i = 0; i < 40; ++i) {
    maker.Make(30);
    page += maker.page;
  }
  std::vector<std::size_t> cuts;
  // 997 is odd, so the block ends shift against any power-of-two vector width: for 64 bytes, each
  // cut moves on by 37.
  for (std::size_t at = 997; at < page.size(); at += 997) cuts.push_back(at);
  std::vector<ContextChange> whole;
  {
    // The enclosing block ends this object's life before the loop forces other levels.
    const test::ForcedSimdLevel baseline(SimdLevel::Baseline);
    whole = Scan(page);
  }
  // Enough changes for the searches to stop at many different positions within a vector.
  ASSERT_GT(whole.size(), 100u);
  for (SimdLevel level : test::kSimdLevels) {
    // Levels are ordered, and one above the best would run instructions that this processor does
    // not have.
    if (level > BestSimdLevel()) continue;
    // Names the level in a failure message, which would otherwise read the same for all of them.
    SCOPED_TRACE(test::SimdLevelName(level));
    const test::ForcedSimdLevel forced(level);
    EXPECT_EQ(Scan(page), whole);
    EXPECT_EQ(Scan(page, cuts), whole);
  }
}

}  // namespace
}  // namespace veltorin
