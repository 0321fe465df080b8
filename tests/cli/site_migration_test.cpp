// A site moved to UTF-8 or to entities that keep its scripts and styles working, with the
// shipped tables: each page's text and line, the restore of every mode, the JSON fields and the
// notes.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::CliTestBase;
using test::CommandResult;
using test::MakeFolder;
using test::ReadFile;
using test::ReplaceAll;
using test::Snapshot;
using test::WriteFile;

// VELTORIN_SOURCE_DIR has to expand to a string literal, since the path is joined to it by literal
// concatenation at compile time.
constexpr const char* kCharsets = VELTORIN_SOURCE_DIR "/charset";

// Splits at each newline. A newline at the end adds no empty last element, so "a\nb\n" gives two
// lines and empty text gives none; the line counts asserted in the JSON tests rely on that.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// With the shipped tables.
class ShippedTables : public CliTestBase {
 protected:
  // The command with the shipped tables; `args` after them.
  static CommandResult Convert(std::vector<std::string> args) {
    // The table option goes to the front, so whatever a test passes, a page's path included, keeps
    // its place at the end. `args` is a copy, and the caller's list stays as it was.
    args.insert(args.begin(), {"--charset-dir", kCharsets});
    return RunToolBare(args);
  }
};

// testing::Test is joined here and not in ShippedTables, because the parameterised fixtures get it
// through TestWithParam and must not inherit it twice.
class SiteMigration : public ShippedTables, public testing::Test {};

// --- one page: its text and its line

struct PageCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within its instantiation.
  const char* name;
  std::vector<std::string> args;  // before the page's path
  // Created directly in the test's folder. The cases with a .css or .js file also pass -e with
  // that extension.
  const char* fileName;
  // Raw bytes, not text in one encoding. A \x escape takes in every hex digit after it, so a byte
  // followed by a letter from a to f or a digit needs the literal split in between.
  std::string input;
  // Because empty stands for "as the input", a case cannot expect a page to end up empty.
  std::string output;  // empty: as the input
  std::string line;    // the report's line, F for the page's path
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PageCase. A failure then shows the case's name in place of a dump of the struct.
void PrintTo(const PageCase& c, std::ostream* out) {
  *out << c.name;
}

class PageTest : public ShippedTables, public testing::TestWithParam<PageCase> {};

// Writes the page, runs the command on that one path, then checks the first line of the report and
// the file's bytes. Skipped and unchanged pages take the same path, with the input as the expected
// content.
TEST_P(PageTest, BecomesItsTextWithItsLine) {
  const PageCase& c = GetParam();
  const std::string page = dir / c.fileName;
  WriteFile(page, c.input);
  std::vector<std::string> args = c.args;
  args.push_back(page);
  const CommandResult result = Convert(args);
  // The folder's path is not known when the cases are written, so it is replaced by F before
  // comparing. With no output at all, at(0) throws and the test fails there.
  EXPECT_EQ(ReplaceAll(Lines(result.out).at(0), page, "F"), c.line) << result.out << result.err;
  EXPECT_EQ(ReadFile(page), c.output.empty() ? c.input : c.output);
}

// With -u convert, a byte that CP1252 does not map is still written: 0x81 becomes &#x81; even in
// UTF-8 output.
const std::vector<std::string> kToUtf8 = {"-c", "CP1252", "--to", "utf-8", "-u", "convert"};
// No --to is given, as entities are the default form.
const std::vector<std::string> kToEntities = {"-c", "CP1252", "-u", "convert"};

// Takes `args` by value, so the shared option lists stay unchanged between cases. The extra
// options still land before the page's path, which PageTest appends last.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The two pages with both kinds of bytes differ in their balance. "mixed" has three UTF-8 pairs
// and one stray 0x93, so it is skipped unless --fix-mixed is given. "cp1252_with_a_chance_pair"
// has one pair against two lone bytes, 0xE9 and 0xEF, so all of it is read as CP1252: 0xC3 becomes
// C3 83 and 0xA9 becomes C2 A9. An existing label is rewritten in place; a page with a head but no
// label gets one right after <head>, and a fragment gets none.
INSTANTIATE_TEST_SUITE_P(
    ToUtf8, PageTest,
    testing::Values(
        PageCase{"meta_charset", kToUtf8, "a.html",
                 "<!DOCTYPE html><html><head><meta charset=\"windows-1252\"><title>Caf\xE9"
                 "</title></head><body>na\xEFve \x93q\x94</body></html>",
                 "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Caf\xC3\xA9"
                 "</title></head><body>na\xC3\xAFve \xE2\x80\x9Cq\xE2\x80\x9D</body></html>",
                 "converted: F (label windows-1252 -> utf-8)"},
        PageCase{"http_equiv", kToUtf8, "a.html",
                 "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                 "charset=ISO-8859-1\"></head><body>\xE9</body></html>",
                 "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                 "charset=utf-8\"></head><body>\xC3\xA9</body></html>",
                 "converted: F (label ISO-8859-1 -> utf-8)"},
        PageCase{"no_label", kToUtf8, "a.html",
                 "<html><head><title>x</title></head><body>\xE9</body></html>",
                 "<html><head><meta charset=\"utf-8\"><title>x</title></head><body>\xC3\xA9"
                 "</body></html>",
                 "converted: F (label added)"},
        PageCase{"fragment", kToUtf8, "a.html", "<p>\xE9</p>", "<p>\xC3\xA9</p>",
                 "converted: F (no label)"},
        PageCase{"already_utf8", kToUtf8, "a.html", "<p>caf\xC3\xA9</p>", "", "unchanged: F"},
        PageCase{"already_utf8_with_skip_utf8", With(kToUtf8, {"--skip-utf8"}), "a.html",
                 "<p>caf\xC3\xA9</p>", "", "unchanged: F"},
        PageCase{"mixed", kToUtf8, "a.html", "<p>caf\xC3\xA9 \xC3\xA9t\xC3\xA9 \x93q</p>", "",
                 "skipped: F: mixed UTF-8 and 8-bit bytes (1 stray byte; --fix-mixed converts "
                 "them)"},
        PageCase{"fix_mixed", With(kToUtf8, {"--fix-mixed"}), "a.html",
                 "<p>caf\xC3\xA9 \xC3\xA9t\xC3\xA9 \x93q</p>",
                 "<p>caf\xC3\xA9 \xC3\xA9t\xC3\xA9 \xE2\x80\x9Cq</p>", "converted: F (no label)"},
        // "Ã©" in a CP1252 page is two letters, not a UTF-8 character.
        PageCase{"cp1252_with_a_chance_pair", kToUtf8, "a.html", "<p>\xC3\xA9 caf\xE9 na\xEFve</p>",
                 "<p>\xC3\x83\xC2\xA9 caf\xC3\xA9 na\xC3\xAFve</p>", "converted: F (no label)"},
        PageCase{"byte_the_table_lacks", kToUtf8, "a.html", "<p>\x81\xE9</p>",
                 "<p>&#x81;\xC3\xA9</p>", "converted: F (no label)"},
        PageCase{"script", kToUtf8, "a.html", "<script>var s = \"na\xEFve\";</script>",
                 "<script>var s = \"na\xC3\xAFve\";</script>", "converted: F (no label)"},
        PageCase{"style_sheet", With(kToUtf8, {"-e", "css"}), "s.css",
                 "@charset \"windows-1252\";\nb:after { content: \"\xE9\" }",
                 "@charset \"utf-8\";\nb:after { content: \"\xC3\xA9\" }",
                 "converted: F (label windows-1252 -> utf-8)"}),
    [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ToEntities, PageTest,
    testing::Values(
        PageCase{"script_and_text", kToEntities, "a.html",
                 "<script>var s = \"na\xEFve\";</script><p title=\"\xE9\">na\xEFve</p>",
                 "<script>var s = \"na\\u00EFve\";</script><p title=\"&eacute;\">na&iuml;ve</p>",
                 "converted: F"},
        PageCase{"style", kToEntities, "a.html",
                 "<style>b:after { content: \"\xE9t\xE9\" }</style>",
                 "<style>b:after { content: \"\\E9 t\\E9 \" }</style>", "converted: F"},
        PageCase{"json_script", kToEntities, "a.html",
                 "<script type=\"application/ld+json\">{\"n\": \"\x93q\x94\"}</script>",
                 "<script type=\"application/ld+json\">{\"n\": \"\\u201Cq\\u201D\"}</script>",
                 "converted: F"},
        // A template holds markup: its text keeps the table's.
        PageCase{"template_script", kToEntities, "a.html",
                 "<script type=\"text/template\"><p>\xE9</p></script>",
                 "<script type=\"text/template\"><p>&eacute;</p></script>", "converted: F"},
        PageCase{"script_ends_at_any_case", kToEntities, "a.html",
                 "<script>\xE9</SCRIPT >\xE9<textarea>\xE9</textarea>",
                 "<script>\\u00E9</SCRIPT >&eacute;<textarea>&eacute;</textarea>", "converted: F"},
        // A backslash that escaped the byte starts its escape; an escaped backslash stays one.
        PageCase{"backslash_before_the_byte", kToEntities, "a.html",
                 "<script>s = \"\\\xE9 \\\\\xE9\";</script><style>b{content:\"\\\xE9\"}</style>",
                 "<script>s = \"\\u00E9 \\\\\\u00E9\";</script><style>b{content:\"\\E9 \"}</style>",
                 "converted: F"},
        PageCase{"markup_none", With(kToEntities, {"--markup", "none"}), "a.html",
                 "<script>var s = \"\xE9\";</script>", "<script>var s = \"&eacute;\";</script>",
                 "converted: F"},
        PageCase{"script_file", With(kToEntities, {"-e", "js"}), "a.js", "var s = \"\xE9\";",
                 "var s = \"\\u00E9\";", "converted: F"}),
    [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// --- a tree converted in each mode and restored with the same options

struct ModeCase {
  const char* name;
  std::vector<std::string> options;  // of both the conversion and the restore
  std::vector<std::string> other;    // a restore with these fails for `failing`
  // Relative to the site folder, since it also serves as the key into the snapshots. It must be a
  // page that `options` and `other` convert differently, or the wrong restore would have nothing
  // to object to.
  const char* failing;
  // The charset and the options in full, defaults included, as the wrong restore understood them.
  std::string expected;  // what that failure names
};
void PrintTo(const ModeCase& c, std::ostream* out) {
  *out << c.name;
}

class RestoreModes : public ShippedTables, public testing::TestWithParam<ModeCase> {};

// Converts a small tree, tries a restore with options that do not fit, then restores with the
// right ones and compares the tree with the snapshot taken at the start. The wrong restore comes
// first to show that it does not spoil the later one.
TEST_P(RestoreModes, UndoesEveryConversion) {
  const ModeCase& c = GetParam();
  const std::string site = dir / "site";
  // This has to create the site folder as well, as no other call does.
  MakeFolder(site + "/sub");
  // One page with a label and a high byte in text, script and style, so a change of --to or
  // --markup shows in its bytes.
  WriteFile(site + "/a.html",
            "<html><head><meta charset=\"windows-1252\"></head><body>caf\xE9"
            "<script>var s = \"\x93\";</script><style>b{content:\"\xE9\"}</style></body></html>");
  // No script, style or label here: --markup makes no difference to this page, only the charset
  // and --to do. 0x81 has no CP1252 character and tests the restore of a byte outside the table.
  WriteFile(site + "/sub/b.html", "<p>na\xEFve \x81</p>");
  // Three UTF-8 pairs and one stray byte: with --to utf-8 this page is converted only if
  // --fix-mixed is given.
  WriteFile(site + "/sub/mixed.html", "<p>caf\xC3\xA9 \xC3\xA9t\xC3\xA9 \x93q</p>");
  WriteFile(site + "/sub/utf8.html", "<p>caf\xC3\xA9</p>");
  const auto original = Snapshot(site);

  std::vector<std::string> args = c.options;
  // -u convert goes to the conversion alone. Neither restore repeats it, and the right one must
  // match all the same.
  args.insert(args.end(), {"-u", "convert", site});
  const CommandResult converted = Convert(args);
  // Status 1 is accepted here, while the final restore must return 0.
  ASSERT_LE(converted.status, 1) << converted.err;
  // Without this check, a conversion that did nothing would let the final comparison pass.
  ASSERT_NE(Snapshot(site), original);
  const auto afterConversion = Snapshot(site);

  // Other options do not match a page they would convert otherwise: it is left as it is, and
  // its line says what was expected.
  std::vector<std::string> wrong = c.other;
  wrong.insert(wrong.end(), {"--restore", site});
  const CommandResult mismatch = Convert(wrong);
  const std::string failing = site + "/" + c.failing;
  // The newline closes the expected text, so the line must end right after the options and cannot
  // carry more.
  EXPECT_NE(mismatch.out.find("failed: " + failing + ": not the conversion of " + failing +
                              ".BAK with " + c.expected + "\n"),
            std::string::npos)
      << mismatch.out;
  // Only the named page is compared, as other pages may convert alike under both sets of options.
  // In "entities_html", sub/b.html has no script or style and so gives the same text with or
  // without --markup none.
  EXPECT_EQ(Snapshot(site).at(c.failing), afterConversion.at(c.failing));

  std::vector<std::string> restore = c.options;
  restore.insert(restore.end(), {"--restore", site});
  const CommandResult restored = Convert(restore);
  EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
  // Holds for the whole tree, including pages the conversion skipped or left unchanged and any
  // that the wrong restore had already dealt with.
  EXPECT_EQ(Snapshot(site), original) << converted.out << restored.out;
}

// Each wrong set differs from the right one in a way that changes the failing page. In
// "utf8_fix_mixed", byte 0xEF of sub/b.html is U+00EF in CP1252 but U+010F in CP1250, so the text
// differs. In "auto_utf8", the expected charset is CP1252 because the backup of a.html is labelled
// windows-1252.
INSTANTIATE_TEST_SUITE_P(
    Modes, RestoreModes,
    testing::Values(ModeCase{"entities_html",
                             {"-c", "CP1252"},
                             {"-c", "CP1252", "--markup", "none"},
                             "a.html",
                             "CP1252 (--to entities --markup none)"},
                    ModeCase{"entities_none",
                             {"-c", "CP1252", "--markup", "none"},
                             {"-c", "CP1252", "--to", "utf-8", "--markup", "none"},
                             "sub/b.html",
                             "CP1252 (--to utf-8 --markup none)"},
                    ModeCase{"utf8",
                             {"-c", "CP1252", "--to", "utf-8"},
                             {"-c", "CP1252"},
                             "sub/b.html",
                             "CP1252 (--to entities --markup html)"},
                    ModeCase{"utf8_fix_mixed",
                             {"-c", "CP1252", "--to", "utf-8", "--fix-mixed"},
                             {"-c", "CP1250", "--to", "utf-8"},
                             "sub/b.html",
                             "CP1250 (--to utf-8 --markup html)"},
                    ModeCase{"auto_utf8",
                             {"-c", "auto", "--to", "utf-8"},
                             {"-c", "auto"},
                             "a.html",
                             "CP1252 (--to entities --markup html)"}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// --- the JSON fields and the notes

TEST_F(SiteMigration, JsonNamesTheFormTheLabelAndTheEscapes) {
  const std::string site = dir / "site";
  MakeFolder(site);
  WriteFile(site + "/a.html",
            "<html><head><meta charset=\"windows-1252\"></head><body>\xE9</body></html>");
  WriteFile(site + "/b.html", "<html><head></head><body>\xE9</body></html>");
  const CommandResult utf8 = Convert({"-c", "CP1252", "--to", "utf-8", "--json", site});
  const auto lines = Lines(utf8.out);
  // One line for each of the two pages, in name order, and one more after them.
  ASSERT_EQ(lines.size(), 3u) << utf8.out;
  const auto a = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(a.at("to"), "utf-8");
  EXPECT_EQ(a.at("markup"), "html");
  // UTF-8 output holds the character itself, so no escape is counted.
  EXPECT_EQ(a.at("escaped"), 0);
  // Compares the whole object, so an added or missing key fails as well.
  EXPECT_EQ(a.at("label"), nlohmann::json::parse(R"({"from":"windows-1252","how":"rewritten"})"));
  EXPECT_EQ(nlohmann::json::parse(lines[1]).at("label"),
            nlohmann::json::parse(R"({"from":null,"how":"added"})"));

  // Written after the first run, which therefore sees two pages only. The script's two bytes, 0xE9
  // and 0x93, make "escaped" 2; the one byte in the PHP block and the one in the <% %> block are
  // counted apart, as the 2 in "high_bytes".
  WriteFile(site + "/c.html",
            "<script>var s = \"\xE9\x93\";</script><?php echo \"\xE9\"; ?><% x = \"\xE9\" %>");
  const CommandResult entities = Convert({"-c", "CP1252", "--json", site + "/c.html"});
  const auto c = nlohmann::json::parse(Lines(entities.out).at(0));
  EXPECT_EQ(c.at("to"), "entities");
  EXPECT_EQ(c.at("escaped"), 2);
  EXPECT_FALSE(c.contains("label"));
  EXPECT_EQ(c.at("notes"), nlohmann::json::parse(R"([{"kind":"server-code","high_bytes":2}])"));
}

// The note belongs to the first page that the .htaccess covers and is not repeated for the two
// pages in sub. The AddCharset line in sub names only .php, so it gives no note for .html pages.
TEST_F(SiteMigration, AnHtaccessThatSetsACharsetIsNotedOnce) {
  const std::string site = dir / "site";
  MakeFolder(site + "/sub");
  WriteFile(site + "/.htaccess", "Options -Indexes\nAddDefaultCharset ISO-8859-1\n");
  WriteFile(site + "/sub/.htaccess", "AddCharset windows-1252 .php\n");
  WriteFile(site + "/a.html", "<p>\xE9</p>");
  WriteFile(site + "/sub/b.html", "<p>\xE9</p>");
  WriteFile(site + "/sub/c.html", "<p>\xE9</p>");
  const std::string before = ReadFile(site + "/.htaccess");

  // -n only reports, which leaves the pages in CP1252 for the JSON run that follows.
  const CommandResult plain = Convert({"-c", "CP1252", "--to", "utf-8", "-n", site});
  // The whole output is compared, so a second note or a changed order would fail.
  EXPECT_EQ(ReplaceAll(plain.out, site, "S"),
            "would convert: S/a.html (no label)\n"
            "note: S/.htaccess:2: AddDefaultCharset ISO-8859-1: the server still sends "
            "ISO-8859-1 with the pages now UTF-8\n"
            "would convert: S/sub/b.html (no label)\n"
            "would convert: S/sub/c.html (no label)\n"
            "3 would convert, 0 unchanged, 0 skipped, 0 failed\n");

  const CommandResult json = Convert({"-c", "CP1252", "--to", "utf-8", "--json", site});
  const auto lines = Lines(json.out);
  // Three pages and one closing line. The pages come in the same order as in the plain report, so
  // lines[0] is a.html, which carries the note.
  ASSERT_EQ(lines.size(), 4u) << json.out;
  const auto notes = nlohmann::json::parse(lines[0]).at("notes");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].at("kind"), "htaccess");
  EXPECT_EQ(notes[0].at("path").at("text"), site + "/.htaccess");
  EXPECT_EQ(notes[0].at("line"), 2);
  EXPECT_EQ(notes[0].at("charset"), "ISO-8859-1");
  EXPECT_FALSE(nlohmann::json::parse(lines[1]).contains("notes"));
  // The file is only reported on, never rewritten, even when the pages are really converted.
  EXPECT_EQ(ReadFile(site + "/.htaccess"), before);

  // Pages converted to entities still suit the old charset: nothing to note.
  WriteFile(site + "/d.html", "<p>\xE9</p>");
  // A new page is needed, since the JSON run has already turned the others into UTF-8 and they
  // would have nothing left to convert.
  EXPECT_EQ(Convert({"-c", "CP1252", site + "/d.html"}).out.find("note:"), std::string::npos);
}

// -c auto --to utf-8 moves a tree of several charsets to UTF-8.
TEST_F(SiteMigration, AutoMovesATreeOfSeveralCharsets) {
  const std::string site = dir / "site";
  MakeFolder(site);
  WriteFile(site + "/fr.html",
            "<html><head><meta charset=\"windows-1252\"></head><body>d\xE9j\xE0 vu</body></html>");
  WriteFile(site + "/ru.html",
            "<html><head><meta charset=\"windows-1251\"></head><body>\xCF\xF0\xE8\xE2\xE5\xF2"
            "</body></html>");
  // Shows that the label decides: 0xB9 is U+0161 in ISO-8859-2 and becomes C5 A1, while in
  // windows-1252 it would be a superscript one.
  WriteFile(site + "/cz.html",
            "<html><head><meta charset=\"iso-8859-2\"></head><body>\xB9\xE1</body></html>");
  const CommandResult result = Convert({"-c", "auto", "--to", "utf-8", site});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(site + "/fr.html"),
            "<html><head><meta charset=\"utf-8\"></head><body>d\xC3\xA9j\xC3\xA0 vu</body></html>");
  // In windows-1251 0xCF is U+041F, written as D0 9F; each of the six letters turns into two
  // bytes.
  EXPECT_EQ(ReadFile(site + "/ru.html"),
            "<html><head><meta charset=\"utf-8\"></head><body>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2"
            "\xD0\xB5\xD1\x82</body></html>");
  EXPECT_EQ(ReadFile(site + "/cz.html"),
            "<html><head><meta charset=\"utf-8\"></head><body>\xC5\xA1\xC3\xA1</body></html>");
}

// No page is written first, so the refusal comes from the options alone. It has its own status, 2,
// and the message must be all there is on the error stream.
TEST_F(SiteMigration, FixMixedNeedsUtf8Output) {
  const CommandResult result = Convert({"-c", "CP1252", "--fix-mixed", dir.path()});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "veltorin-convert: --fix-mixed needs --to utf-8\n");
}

}  // namespace
}  // namespace veltorin
