#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltorin {

// An edit of a page's bytes: `length` bytes at `offset` become `text`.
struct PageEdit {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string text;
};

// What makes a page say utf-8.
struct LabelPlan {
  std::vector<PageEdit> edits;      // in offset order, not overlapping
  std::optional<std::string> from;  // the label the page gave itself, as written (the first one)
  // Rewritten: the page has a label (its edits may be none where every label already says
  // utf-8; a page whose only label browsers ignore for HTML, an XML declaration, also gets a
  // meta inserted). Added: a meta is inserted. None: no label, and no place for one.
  enum class How { Rewritten, Added, None } how = How::None;
};

// Plans the edits that make a page's labels say utf-8, or that give an unlabelled page
// `<meta charset="utf-8">`. `head` is the file's first bytes (all of a small file); the edits
// stay inside it. The extension of `fileName` chooses the forms a label takes (see PageLabel).
[[nodiscard]] LabelPlan PlanUtf8Label(std::string_view head, std::string_view fileName);

// One label a page gives itself: the bytes of its value.
struct PageLabel {
  enum class Form {
    MetaCharset,          // <meta charset=X>
    MetaContentType,      // <meta http-equiv=Content-Type content="...; charset=X">
    XmlEncoding,          // <?xml ... encoding="X"?> at the very start
    CssCharset,           // a style sheet's leading @charset "X";
    PhpHeader,            // header("Content-Type: ...; charset=X") in PHP code
    PhpDefaultCharset,    // ini_set("default_charset", "X") in PHP code
    AspCharset,           // Response.Charset = "X"
    AspContentType,       // Response.ContentType = "...; charset=X", <%@ ContentType="..." %>
    AspResponseEncoding,  // <%@ Page ResponseEncoding="X" %>
    AspCodePage,          // <%@ CodePage=N %>, Response.CodePage = N, Session.CodePage = N
  };
  Form form = Form::MetaCharset;
  std::size_t offset = 0;  // the value's first byte in the head, quotes and spaces excluded
  std::size_t length = 0;
  std::string value;  // as written
  // Past the end of what holds the label (a meta tag's '>'): the HTML standard's prescan reads a
  // meta only when it ends within the first 1024 bytes.
  std::size_t end = 0;
  // A second charset in a meta tag whose other one is what browsers read.
  bool shadowed = false;
};

// Whether a charset value counts as a label.
using LabelCheck = bool (*)(std::string_view value);

// A charset name: 1-64 ASCII letters, digits and "-_.:+", starting with a letter or digit. Not
// template code such as "<?= $charset ?>" or "$cs", which a rewrite would break.
[[nodiscard]] bool IsLabelName(std::string_view value);

// Every label of a page, in offset order, by the forms its extension allows: HTML pages (htm,
// html, shtml, shtm, stm, xhtml, xht, and the PHP and ASP pages) the meta forms as the HTML
// standard's prescan reads them, over the whole head; HTML and XML files (xml, xsl, xslt, svg,
// rss, atom, rdf) the XML declaration; css the leading @charset; php, php3-5 and phtml the PHP
// forms inside <?php ?> code; asp, aspx, ascx and asa the ASP forms inside <% %> and
// <script runat="server"> code. A value counts when `isLabel` accepts it: the prescan takes a
// meta tag only when a value it reads there is a label, as the standard's "getting an encoding"
// decides, so a caller with the table of encoding labels passes its look-up to agree with
// browsers. `metaTags`: the labels of every meta tag that gives one (to rewrite them all), or
// only of the first, where the prescan stops.
enum class MetaTags { Every, First };
[[nodiscard]] std::vector<PageLabel> FindPageLabels(std::string_view head,
                                                    std::string_view fileName,
                                                    LabelCheck isLabel = IsLabelName,
                                                    MetaTags metaTags = MetaTags::Every);

// The forms FindPageLabels reads a file's labels in, by the extension of its name (as above).
struct LabelForms {
  bool meta = false;    // the meta forms
  bool insert = false;  // a meta goes in where there is no label
  bool xml = false;     // the XML declaration
  bool css = false;
  bool php = false;
  bool asp = false;
};
[[nodiscard]] LabelForms LabelFormsOf(std::string_view fileName);

// Where the charset of a Content-Type value ("text/html; charset=X") is, by the HTML standard's
// algorithm for extracting a character encoding from a meta element: the first "charset" (any
// case) followed by '=', then a quoted value or one up to a space or ';'. Quotes and surrounding
// spaces are not part of it.
struct TextSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};
[[nodiscard]] std::optional<TextSpan> CharsetInContentType(std::string_view contentType);

}  // namespace veltorin
