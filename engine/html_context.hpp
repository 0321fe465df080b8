#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltorin {

// Where a byte stands, for what its table text must become.
enum class TextContext : std::uint8_t {
  Markup,  // text, attributes, comments, title, textarea, scripts of other types: text as is
  Script,  // content of a JavaScript or JSON script: character references are not read there
  Style,   // content of a style sheet: nor there
};

// The context from `offset` (a file offset) on, until the next change. Offsets never decrease;
// an empty script gives two changes at one offset, of which the later one holds.
struct ContextChange {
  std::uint64_t offset;
  TextContext context;

  bool operator==(const ContextChange&) const = default;
};

// Finds the script and style contents of a page by the HTML standard's tokenizer, fed block by
// block; a page starts in Markup. Only the ASCII structure counts, so a page in any 8-bit charset
// reads the same: a tag, an end tag or a comment cut by a block's edge carries over to the next
// block. The changes do not depend on where the blocks end: an end tag cut by an edge is known
// only in the next block, and its change then has the offset of its '<', before that block (the
// bytes between are the tag's ASCII, converted the same in every context). Left out: foreign
// content (CDATA sections in <svg> and <math>) and the tree builder's few places that ignore a
// <style> or <title> start tag.
class HtmlContextScanner {
 public:
  HtmlContextScanner() = default;
  // A file that is one context throughout (.js: Script, .css: Style): no tokenizing; the first
  // block that is not empty gives the one change, at its offset, unless that context is Markup.
  explicit HtmlContextScanner(TextContext whole);

  // Appends the changes that `block`, which starts at file offset `offset`, brings. Blocks come
  // in order, each starting where the one before ended.
  void Feed(std::string_view block, std::uint64_t offset, std::vector<ContextChange>& changes);

  // The context after the bytes fed so far.
  [[nodiscard]] TextContext context() const { return context_; }

  // Between tags in markup: a scanner made new reads on from here as this one does, so the
  // blocks after can be scanned ahead by one made new, while this one reads the blocks before.
  [[nodiscard]] bool AtRest() const;

  // The tokenizer's states; named here only for the tables of the source file.
  enum class State : std::uint8_t;

 private:
  // The kinds of start tags that change the tokenizer's state.
  enum class Kind : std::uint8_t { Other, Script, Style, RawText, Plaintext };
  // The two attributes of <script> that decide its language.
  enum class Attr : std::uint8_t { None, Type, Language };

  // What one byte of a tag's attributes did: a reconsumed byte is looked at again in the new
  // state.
  enum class Step : std::uint8_t { Consumed, Reconsume, TagEnd };

  void Change(TextContext context, std::uint64_t offset, std::vector<ContextChange>& changes);
  Step TagStep(char c);
  // The tag's '>' came; `after` is the offset of the byte after it.
  void TagDone(std::uint64_t after, std::vector<ContextChange>& changes);
  void StartTagDone(std::uint64_t after, std::vector<ContextChange>& changes);
  void StartAttr();
  void AttrNameDone();
  void AppendValue(const char* text, std::size_t length);

  bool fixed_ = false;
  TextContext fixedContext_ = TextContext::Markup;
  TextContext context_ = TextContext::Markup;
  State state_{};
  // The text state an end tag of `endName_` leaves, and the one to go back to when the end tag
  // is not that one.
  State textState_{};
  std::string_view endName_;
  std::size_t matched_ = 0;     // letters of `endName_` matched, or a tag name's length so far
  std::uint64_t tagStart_ = 0;  // file offset of the '<' of the tag being read
  bool endTag_ = false;
  Kind kind_ = Kind::Other;
  char name_[10]{};  // the start tag's name, lower case, while it is short enough to matter
  // <script>: its type and language attributes (the first of each counts), and the attribute
  // being read.
  bool capture_ = false;
  Attr attr_ = Attr::None;
  char attrName_[9]{};
  std::size_t attrNameLength_ = 0;
  bool hasType_ = false;
  bool hasLanguage_ = false;
  std::string type_;
  std::string language_;
};

// Counts the high bytes inside server code (<?php ... ?>, <?= ... ?>, <% ... %>), where a table
// text such as an entity may not be what the code expects. Fed block by block, like the scanner.
class ServerCodeCounter {
 public:
  void Feed(std::string_view block);
  [[nodiscard]] std::uint64_t highBytes() const { return highBytes_; }

 private:
  enum class State : std::uint8_t { Outside, LessQuestion, Php, InCode, Closing };
  State state_ = State::Outside;
  char last_ = 0;            // the last byte of the block before
  std::size_t matched_ = 0;  // letters of "php" matched after "<?"
  char closer_ = '?';        // '?' of "?>" or '%' of "%>"
  std::uint64_t highBytes_ = 0;
};

enum class OutputForm : std::uint8_t { Entities, Utf8 };

// What one table text becomes in a context; `escaped` counts the characters written as escapes.
struct ContextText {
  std::string text;
  std::size_t escaped = 0;
};

// The table text of a byte in `context`, for output `form`. Entities: kept as it is in Markup;
// in Script and Style, its character references decoded and each non-ASCII character written as
// a JavaScript escape (\u00E9, a surrogate pair beyond U+FFFF) or a CSS escape (\E9 and a space).
// Utf8: references decoded and written as UTF-8, except that in Markup one that stands for '<',
// '>', '&', '"' or '\'' is kept as written, since the character would change the markup. In
// Script and Style (both forms) a reference that stands for an ASCII character other than a
// letter, a digit or a space is escaped too: a quote, a backslash or a line end given by a
// reference is text, written raw it would end a string or the script. Bytes that are no
// reference are kept as they are in every context.
[[nodiscard]] ContextText TextInContext(std::string_view tableText, TextContext context,
                                        OutputForm form);

}  // namespace veltorin
