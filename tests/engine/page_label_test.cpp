/*
 * Checks the planning of UTF-8 labels for web pages: which encoding labels are found in a page's
 * opening bytes, and which edits replace them or add one. A table of rows drives the planner; each
 * row gives a file name, a head and the expected outcome. The plan's edits are first checked for
 * order and bounds, then applied to a copy of the head, so a row states the resulting text and not
 * raw offsets. Two further tests call the label finder directly, with a caller's own check of
 * label names, to pin down which labels it returns, in what order, and how far into the page each
 * one ends.
 */
#include "engine/page_label.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace veltorin {
namespace {

using How = LabelPlan::How;

// Enough to push what follows past the prescan's first 1024 bytes.
const std::string kLongComment = "<!--" + std::string(1100, '-') + "-->";
// The three bytes of a UTF-8 byte order mark. As a string_view it has to be wrapped in std::string
// before the rows can join it to other text with +. Bytes before a label count in its offset, so a
// row with the mark has its edits three bytes further on than the same row without it.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Builds the edited head in one pass: copy the untouched bytes up to an edit, append its text,
// skip the bytes it replaces. Offsets refer to the original head, not to the growing output, so an
// earlier edit that changes the length does not shift later ones. The edits must be sorted, must
// not overlap and must lie within the head; the test asserts this before calling.
std::string Apply(std::string_view head, const LabelPlan& plan) {
  std::string out;
  // Position in the original head up to which bytes have been copied or replaced.
  std::uint64_t at = 0;
  for (const PageEdit& edit : plan.edits) {
    // The difference is unsigned: an edit starting before the end of the previous one would wrap
    // to a huge count, and substr would then copy the whole rest of the head. An offset past the
    // end would make substr throw. For "<head><meta charset='iso-8859-1'>", an edit at 21 of
    // length 10 copies the first 21 bytes, up to and including the opening quote.
    out += head.substr(at, edit.offset - at);
    out += edit.text;
    // Resumes behind the replaced bytes: offset 21 and length 10 give 31, the closing quote. With
    // length 0 nothing is skipped, which makes the edit a pure insertion.
    at = edit.offset + edit.length;
  }
  // With no edits this copies the whole head, which is what the rows expecting no change rely on.
  // When the last edit reaches the end of the head, substr gets a position equal to the size,
  // which is allowed and gives an empty rest.
  out += head.substr(at);
  return out;
}

// One row of the table, filled by position. The name, file name, head and wanted text can all be
// given as string literals, so two of them swapped would still compile and show up only as a
// failing row.
struct LabelCase {
  // Also becomes the last part of the test's name, so it must be unique among the rows and hold
  // only letters, digits and underscores, as gtest demands.
  const char* name;
  // Its extension decides which forms of label count: the same kind of meta tag that is rewritten
  // in "a.html" is left alone in "notes.txt".
  std::string fileName;
  // Raw bytes, not necessarily valid UTF-8: one row holds a lone E9 byte.
  std::string head;
  std::string want;  // the head with the plan's edits applied
  // The old label as the page spells it, capitals kept but without the spaces inside its quotes: "
  // windows-1252 " gives "windows-1252". For a code page it is the number as text, such as "1252".
  // It is empty in the rows where nothing was labelled, whether a meta is then added or not.
  std::optional<std::string> from;
  // Rewritten does not promise a changed head: a page that already says "UTF-8" expects it with
  // the text as it was. It also covers the HTML page with only an XML declaration, where the
  // declaration is rewritten and a meta is inserted as well.
  How how;
};
// gtest finds this overload through the namespace of LabelCase and uses it when it prints a
// parameter. Without it, gtest would fall back to a dump of the object's bytes.
void PrintTo(const LabelCase& row, std::ostream* os) {
  *os << row.name;
}

// Adds nothing to the gtest base class. It ties the test body to the table: TEST_P and
// INSTANTIATE_TEST_SUITE_P must both name this class, or the rows would not reach the body.
class PlanUtf8LabelTest : public testing::TestWithParam<LabelCase> {};

// Runs once per row. The shape of the edits is checked with ASSERT, which leaves the body at the
// first failure, so Apply is not run on edits it cannot handle. The results are checked with
// EXPECT, so one run shows every field that differs.
TEST_P(PlanUtf8LabelTest, RewritesOrAddsTheLabel) {
  const LabelCase& c = GetParam();
  const LabelPlan plan = PlanUtf8Label(c.head, c.fileName);
  // End of the previous edit in the original head; 0 lets the first edit start at the very first
  // byte.
  std::uint64_t end = 0;
  for (const PageEdit& edit : plan.edits) {
    // Equality is allowed: an edit may start exactly where the one before it ended, and Apply then
    // copies nothing between them.
    ASSERT_GE(edit.offset, end) << "edits out of order or overlapping";
    end = edit.offset + edit.length;
    // An edit may end exactly at the end of the head, as an insertion behind the last tag does.
    ASSERT_LE(end, c.head.size());
  }
  // Compares the whole text, so an edit that touches anything besides the label fails too, for
  // instance one that changes the kind of quotes or the spaces around the value.
  EXPECT_EQ(Apply(c.head, plan), c.want);
  // Where several labels are rewritten, this settles which one is named: the first in the page,
  // except that within one meta tag the charset attribute wins over a content written before it.
  EXPECT_EQ(plan.from, c.from);
  EXPECT_EQ(plan.how, c.how);
}

// 40 bytes, ending in the newline after the head tag. The row that inserts into it cuts off that
// last byte, so the wanted meta stands at offset 39, directly behind "<head>" and before the
// newline.
const std::string kHtml = "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n";

// Rows with kLongComment depend on its 1107 bytes. After "<!DOCTYPE html><html>", 21 bytes, the
// head tag starts at 1128, beyond 1024, so the meta is wanted at 21, behind the html tag. With the
// comment first, even the doctype starts at 1107, no place is early enough, and the head is chosen
// again. The lambda at the end turns each row's name into a test name, so a single row can be
// picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanUtf8LabelTest,
    testing::Values(
        // <meta charset>: quotes, case, spaces.
        LabelCase{"MetaCharsetDoubleQuoted", "a.html", kHtml + "<meta charset=\"windows-1252\">",
                  kHtml + "<meta charset=\"utf-8\">", "windows-1252", How::Rewritten},
        LabelCase{"MetaCharsetSingleQuoted", "a.htm", "<head><meta charset='iso-8859-1'>",
                  "<head><meta charset='utf-8'>", "iso-8859-1", How::Rewritten},
        LabelCase{"MetaCharsetUnquoted", "a.shtml", "<head><meta charset=iso-8859-1 >",
                  "<head><meta charset=utf-8 >", "iso-8859-1", How::Rewritten},
        LabelCase{"NamesAndValueInCapitalsAndAnUpperCaseExtension", "INDEX.HTM",
                  "<HEAD><META CHARSET=\"ISO-8859-1\">", "<HEAD><META CHARSET=\"utf-8\">",
                  "ISO-8859-1", How::Rewritten},
        LabelCase{"SpacesAroundTheEqualsAndInsideTheQuotes", "a.html",
                  "<head><meta\tcharset = \" windows-1252 \"/>",
                  "<head><meta\tcharset = \" utf-8 \"/>", "windows-1252", How::Rewritten},
        // An unquoted value runs to a space or '>': "iso-8859-1/" is no encoding's name.
        LabelCase{"UnquotedValueTakesTheSlash", "a.html", "<head><meta charset=iso-8859-1/>",
                  "<head><meta charset=\"utf-8\"><meta charset=iso-8859-1/>", std::nullopt,
                  How::Added},
        LabelCase{"AlreadyUtf8IsLeftAsWritten", "a.html", "<head><meta charset=\"UTF-8\">",
                  "<head><meta charset=\"UTF-8\">", "UTF-8", How::Rewritten},
        // The http-equiv form.
        LabelCase{"HttpEquivContentType", "a.html",
                  "<head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                  "charset=windows-1252\">",
                  "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
                  "windows-1252", How::Rewritten},
        LabelCase{"ContentBeforeHttpEquivSingleQuotedAnyCase", "a.html",
                  "<head><meta content='text/html;CHARSET=KOI8-R' HTTP-EQUIV='content-type'>",
                  "<head><meta content='text/html;CHARSET=utf-8' HTTP-EQUIV='content-type'>",
                  "KOI8-R", How::Rewritten},
        LabelCase{"HttpEquivUnquotedWithAQuotedCharsetInside", "a.html",
                  "<head><meta http-equiv=content-type content=\"text/html; charset='cp1251'\">",
                  "<head><meta http-equiv=content-type content=\"text/html; charset='utf-8'\">",
                  "cp1251", How::Rewritten},
        LabelCase{"ContentWithoutHttpEquivIsNoLabel", "a.html",
                  "<head><meta name=x content=\"text/html; charset=iso-8859-1\">",
                  "<head><meta charset=\"utf-8\"><meta name=x content=\"text/html; "
                  "charset=iso-8859-1\">",
                  std::nullopt, How::Added},
        LabelCase{"ContentBesideACharsetNeedsHttpEquiv", "a.html",
                  "<head><meta charset=cp1250 content=\"text/html; charset=iso-8859-2\">",
                  "<head><meta charset=utf-8 content=\"text/html; charset=iso-8859-2\">", "cp1250",
                  How::Rewritten},
        // Browsers read the charset attribute; the stale one beside it is rewritten too.
        LabelCase{"CharsetAndContentInOneTag", "a.html",
                  "<head><meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-1\" "
                  "charset=windows-1252>",
                  "<head><meta http-equiv=Content-Type content=\"text/html; charset=utf-8\" "
                  "charset=utf-8>",
                  "windows-1252", How::Rewritten},
        // Of two charset attributes the first counts.
        LabelCase{"SecondAttributeOfTheSameNameIgnored", "a.html",
                  "<head><meta charset=\"iso-8859-2\" charset=\"iso-8859-1\">",
                  "<head><meta charset=\"utf-8\" charset=\"iso-8859-1\">", "iso-8859-2",
                  How::Rewritten},
        LabelCase{"TwoLabelsBothRewrittenTheFirstNamed", "a.html",
                  "<head><meta charset=iso-8859-1><meta http-equiv=\"content-type\" "
                  "content=\"text/html; charset=windows-1252\">",
                  "<head><meta charset=utf-8><meta http-equiv=\"content-type\" "
                  "content=\"text/html; charset=utf-8\">",
                  "iso-8859-1", How::Rewritten},
        LabelCase{"LabelAfterTheFirst1024Bytes", "a.html",
                  "<head>" + kLongComment + "<meta charset=\"iso-8859-1\">",
                  "<head>" + kLongComment + "<meta charset=\"utf-8\">", "iso-8859-1",
                  How::Rewritten},
        LabelCase{
            "BomAtTheStart", "a.html", std::string(kBom) + kHtml + "<meta charset=windows-1252>",
            std::string(kBom) + kHtml + "<meta charset=utf-8>", "windows-1252", How::Rewritten},
        // The prescan skips comments, not scripts.
        LabelCase{"MetaInACommentIsNoLabel", "a.html",
                  "<head><!-- <meta charset=\"iso-8859-1\"> -->",
                  "<head><meta charset=\"utf-8\"><!-- <meta charset=\"iso-8859-1\"> -->",
                  std::nullopt, How::Added},
        LabelCase{"MetaInAScriptIsALabel", "a.html",
                  "<head><script>document.write('<meta charset=\"iso-8859-1\">')</script>",
                  "<head><script>document.write('<meta charset=\"utf-8\">')</script>", "iso-8859-1",
                  How::Rewritten},
        LabelCase{"OtherExtensionsAreLeftAlone", "notes.txt", "<head><meta charset=iso-8859-1>",
                  "<head><meta charset=iso-8859-1>", std::nullopt, How::None},
        // The XML declaration.
        LabelCase{"XmlDeclarationAfterABom", "feed.xml",
                  std::string(kBom) + "<?xml version='1.0' encoding='ISO-8859-1' ?><rss/>",
                  std::string(kBom) + "<?xml version='1.0' encoding='utf-8' ?><rss/>", "ISO-8859-1",
                  How::Rewritten},
        LabelCase{"XmlDeclarationNotAtTheStartIsNoLabel", "feed.xml",
                  "\n<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>",
                  "\n<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", std::nullopt, How::None},
        LabelCase{"XhtmlFileWithBothForms", "a.xhtml",
                  "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><html><head><meta "
                  "http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" />",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?><html><head><meta "
                  "http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />",
                  "iso-8859-1", How::Rewritten},
        // XML is UTF-8 where nothing says otherwise.
        LabelCase{"XhtmlFileWithoutALabelGetsNone", "a.xhtml", "<html><head><title>",
                  "<html><head><title>", std::nullopt, How::None},
        // Browsers ignore an XML declaration in HTML: a meta goes in too, closed as XHTML.
        LabelCase{"HtmlPageWithOnlyAnXmlDeclaration", "a.html",
                  "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<html><head><title>",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html><head><meta "
                  "charset=\"utf-8\" /><title>",
                  "iso-8859-1", How::Rewritten},
        // A style sheet: only the exact bytes browsers read.
        LabelCase{"CssCharset", "s.css", "@charset \"iso-8859-1\";\nbody {}",
                  "@charset \"utf-8\";\nbody {}", "iso-8859-1", How::Rewritten},
        LabelCase{"CssCharsetSingleQuotedIsNoLabel", "s.css", "@charset 'iso-8859-1';",
                  "@charset 'iso-8859-1';", std::nullopt, How::None},
        LabelCase{"CssCharsetNotLeadingIsNoLabel", "s.css", "/* x */@charset \"iso-8859-1\";",
                  "/* x */@charset \"iso-8859-1\";", std::nullopt, How::None},
        // PHP: a header sent by the code needs no meta.
        LabelCase{"PhpHeaderDoubleQuoted", "a.php",
                  "<?php header(\"Content-Type: text/html; charset=iso-8859-1\"); ?>\n<html><head>",
                  "<?php header(\"Content-Type: text/html; charset=utf-8\"); ?>\n<html><head>",
                  "iso-8859-1", How::Rewritten},
        LabelCase{"PhpHeaderSingleQuotedAnyCase", "a.php4",
                  "<?PHP\nHeader ('content-type:text/html;CHARSET=Windows-1252', true);",
                  "<?PHP\nHeader ('content-type:text/html;CHARSET=utf-8', true);", "Windows-1252",
                  How::Rewritten},
        LabelCase{"PhpDefaultCharset", "a.php", "<? ini_set('default_charset', \"ISO-8859-1\") ?>",
                  "<? ini_set('default_charset', \"utf-8\") ?>", "ISO-8859-1", How::Rewritten},
        // A "?>" or a quote in a string does not end the code, nor the string.
        LabelCase{"PhpStringHoldingTheEndTag", "a.php",
                  "<?php $end = \"?>\"; $t = <<<EOT\n  it's\n  EOT;\n"
                  "header('Content-Type: text/html; charset=iso-8859-2'); ?>",
                  "<?php $end = \"?>\"; $t = <<<EOT\n  it's\n  EOT;\n"
                  "header('Content-Type: text/html; charset=utf-8'); ?>",
                  "iso-8859-2", How::Rewritten},
        LabelCase{
            "PhpHeaderInTextACommentOrAVariableIsNoLabel", "a.php",
            "<head><?php // note ?>\nheader('Content-Type: text/html; charset=iso-8859-1')\n<?php\n"
            "// header('Content-Type: text/html; charset=iso-8859-1');\n"
            "header(\"Content-Type: text/html; charset=$cs\"); $r->header('Content-Type: "
            "text/html; charset=iso-8859-1'); ?>",
            "<head><meta charset=\"utf-8\"><?php // note ?>\nheader('Content-Type: text/html; "
            "charset=iso-8859-1')\n<?php\n"
            "// header('Content-Type: text/html; charset=iso-8859-1');\n"
            "header(\"Content-Type: text/html; charset=$cs\"); $r->header('Content-Type: "
            "text/html; charset=iso-8859-1'); ?>",
            std::nullopt, How::Added},
        // ASP: only in its code, not in its comments.
        LabelCase{"AspCharsetInCodeNotInText", "a.asp",
                  "<p>Response.Charset = \"iso-8859-2\"</p><%-- Response.Charset = \"cp1250\" --%>"
                  "<% response.charset=\"windows-1252\" %>",
                  "<p>Response.Charset = \"iso-8859-2\"</p><%-- Response.Charset = \"cp1250\" --%>"
                  "<% response.charset=\"utf-8\" %>",
                  "windows-1252", How::Rewritten},
        LabelCase{"AspContentTypeAndCodePage", "a.asp",
                  "<%@ Language=\"VBScript\" CODEPAGE=1252 %>\n"
                  "<% Response.ContentType = \"text/html; charset=windows-1252\"\n"
                  "Response.CodePage = 1252 %>",
                  "<%@ Language=\"VBScript\" CODEPAGE=65001 %>\n"
                  "<% Response.ContentType = \"text/html; charset=utf-8\"\n"
                  "Response.CodePage = 65001 %>",
                  "1252", How::Rewritten},
        LabelCase{"AspNetPageDirective", "a.aspx",
                  "<%@ Page Language=\"C#\" CodePage=\"1252\" ResponseEncoding=\"iso-8859-1\" %>",
                  "<%@ Page Language=\"C#\" CodePage=\"65001\" ResponseEncoding=\"utf-8\" %>",
                  "1252", How::Rewritten},
        LabelCase{"AspServerScript", "global.asa",
                  "<script language=\"VBScript\" runat=\"server\">\nSub Session_OnStart\n"
                  "Session.CodePage = 1250\nEnd Sub\n</script>",
                  "<script language=\"VBScript\" runat=\"server\">\nSub Session_OnStart\n"
                  "Session.CodePage = 65001\nEnd Sub\n</script>",
                  "1250", How::Rewritten},
        // No label: where the meta goes.
        LabelCase{"InsertedFirstInsideHead", "a.html", kHtml + "<title>",
                  kHtml.substr(0, kHtml.size() - 1) + "<meta charset=\"utf-8\">\n<title>",
                  std::nullopt, How::Added},
        LabelCase{"HeadStartTagWithAttributes", "a.html", "<HTML><HEAD PROFILE=\"http://a/b>c\">",
                  "<HTML><HEAD PROFILE=\"http://a/b>c\">"
                  "<meta charset=\"utf-8\">",
                  std::nullopt, How::Added},
        LabelCase{"AfterDoctypeAndHtmlWithoutHead", "a.html",
                  "<!DOCTYPE html><html><title>t</title>",
                  "<!DOCTYPE html><html><meta charset=\"utf-8\"><title>t</title>", std::nullopt,
                  How::Added},
        LabelCase{"AfterTheDoctypeWhereNoHtmlNorHeadTag", "a.html",
                  "<!-- c --><!doctype html><title>t</title>",
                  "<!-- c --><!doctype html><meta charset=\"utf-8\"><title>t</title>", std::nullopt,
                  How::Added},
        // A head in a comment or a script is no head tag; a header is no head.
        LabelCase{"HeadInACommentIsNoHead", "a.html", "<html><!-- <head> --><body>",
                  "<html><meta charset=\"utf-8\"><!-- <head> --><body>", std::nullopt, How::Added},
        LabelCase{"HeadInAScriptIsNoHead", "a.html",
                  "<html><script>w('<head>')</script><head><title>",
                  "<html><script>w('<head>')</script><head><meta charset=\"utf-8\"><title>",
                  std::nullopt, How::Added},
        LabelCase{"HeaderIsNoHead", "a.html", "<html><body><header>",
                  "<html><meta charset=\"utf-8\"><body><header>", std::nullopt, How::Added},
        // Past the first 1024 bytes the prescan would not find it: after the html tag instead.
        LabelCase{"HeadAfterTheFirst1024Bytes", "a.html",
                  "<!DOCTYPE html><html>" + kLongComment + "<head>",
                  "<!DOCTYPE html><html><meta charset=\"utf-8\">" + kLongComment + "<head>",
                  std::nullopt, How::Added},
        // Nowhere within them: in the head all the same, where the parser still honours it.
        LabelCase{"EveryPlaceAfterTheFirst1024Bytes", "a.html",
                  kLongComment + "<!DOCTYPE html><html><head>",
                  kLongComment + "<!DOCTYPE html><html><head><meta charset=\"utf-8\">",
                  std::nullopt, How::Added},
        // An unclosed "<!--" in a script hides the rest from the prescan.
        LabelCase{"ScriptBlindingThePrescan", "a.html", "<html><script>s = '<!--';</script><head>",
                  "<html><meta charset=\"utf-8\"><script>s = '<!--';</script><head>", std::nullopt,
                  How::Added},
        LabelCase{"XhtmlDoctypeGetsAClosedMeta", "a.html",
                  "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                  "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n<html><head>",
                  "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                  "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n<html><head><meta "
                  "charset=\"utf-8\" />",
                  std::nullopt, How::Added},
        LabelCase{"FragmentGetsNothing", "part.php", "<div><p>caf\xE9</p></div>",
                  "<div><p>caf\xE9</p></div>", std::nullopt, How::None}),
    [](const testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

// With the table of encoding labels the prescan uses, a tag naming none is skipped, as browsers
// skip it; and a label's end tells whether the prescan reads it within its 1024 bytes.
TEST(FindPageLabels, TakesTheCallersLabelCheckAndSaysWhereEachEnds) {
  // Compares exactly, capitals included, and accepts a single name, so both "x-unknown" and "x" in
  // the head below count as no label. It captures nothing, which lets the unary plus in the call
  // turn it into a plain function pointer.
  const auto known = [](std::string_view value) { return value == "iso-8859-2"; };
  // The first tag takes 26 bytes and the second 80, so the second ends at 106. The comment's 1107
  // bytes put the start of the last tag at 1213 and its end at 1238, beyond the 1024 the prescan
  // reads.
  const std::string head =
      "<meta charset=\"x-unknown\"><meta content=\"text/html; charset=x\" "
      "http-equiv=content-type charset=iso-8859-2>" +
      kLongComment + "<meta charset=iso-8859-2>";
  const std::vector<PageLabel> labels = FindPageLabels(head, "a.html", +known);
  // ASSERT, because the lines below index into the vector and would read past its end if fewer
  // labels came back.
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].form, PageLabel::Form::MetaCharset);
  // The second tag also carries "charset=x" in its content, which the check refuses, so the tag
  // gives one label and not two.
  EXPECT_EQ(labels[0].value, "iso-8859-2");
  EXPECT_FALSE(labels[0].shadowed);
  EXPECT_LE(labels[0].end, 1024u);
  // The end is one past the tag's closing ">", not the end of the value. For the second tag that
  // is 106; the end of the value, 105, would have "2" before it and fail here.
  EXPECT_EQ(head.substr(labels[0].end - 1, 1), ">");
  // A label beyond the limit is still returned. The finder only says where it ends, and comparing
  // that with 1024 is left to the caller.
  EXPECT_GT(labels[1].end, 1024u);

  // The default check takes any charset name: both of the first tag's are labels, the content's
  // shadowed by the charset attribute browsers read.
  const std::vector<PageLabel> named = FindPageLabels(head, "a.html");
  // In page order: "x-unknown" from the first tag, then "x" and "iso-8859-2" from the second, then
  // the one behind the comment.
  ASSERT_EQ(named.size(), 4u);
  EXPECT_EQ(named[1].form, PageLabel::Form::MetaContentType);
  EXPECT_TRUE(named[1].shadowed);
  // The charset attribute of the same tag stands after the content here, yet it is the one that
  // counts: being written first does not decide within a tag.
  EXPECT_FALSE(named[2].shadowed);
}

// Where the prescan stops: at the first meta tag that gives a label (both of its labels), past
// one whose label is none; the other forms are read on.
TEST(FindPageLabels, FirstMetaTagOnly) {
  // The reverse of the check in the test above: it takes any name but one, so only the first meta
  // tag is refused.
  const auto known = [](std::string_view value) { return value != "klingon"; };
  // Each label has its own role: an XML declaration, a refused meta, a meta with two labels, a
  // meta that comes too late, and a PHP header behind them that must still be found. The file name
  // ends in .php so that the header counts.
  const std::string head =
      "<?xml version='1.0' encoding='iso-8859-2'?><meta charset=klingon>"
      "<meta http-equiv=content-type content='text/html; charset=cp1250' charset=iso-8859-2>"
      "<meta charset=iso-8859-1><?php header('Content-Type: text/html; charset=cp1251'); ?>";
  std::vector<PageLabel::Form> forms;
  // MetaTags::First limits the meta tags only. The calls above leave this argument out and get
  // labels from later meta tags too.
  for (const PageLabel& label : FindPageLabels(head, "a.php", +known, MetaTags::First))
    forms.push_back(label.form);
  using Form = PageLabel::Form;
  // Had the refused tag ended the search, both labels of the next tag would be absent; had the
  // search gone on, a second MetaCharset would stand before PhpHeader. The parentheses around the
  // vector are needed because the macro would otherwise split its argument at the commas inside
  // the braces.
  EXPECT_EQ(forms, (std::vector<Form>{Form::XmlEncoding, Form::MetaContentType, Form::MetaCharset,
                                      Form::PhpHeader}));
}

}  // namespace
}  // namespace veltorin
