/*
 * Pins how file names appear in the converter's output. Printable UTF-8 is shown as it is, while a
 * name with a control character, a broken sequence or a direction override, or one that begins
 * with a quote, is put in double quotes with C-style escapes. The table calls QuoteName directly.
 * The fixture test then runs the whole command on such a name and expects the same quoted form in
 * the result lines, in the question and in the name of a backup that cannot be deleted.
 */
#include "cli/name_quoting.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_fixture.hpp"

namespace veltorin {
namespace {

struct QuotingCase {
  const char* name;
  std::string raw;
  std::string shown;
};
// GoogleTest finds this by overload; without it a failing row is printed as the raw bytes of the
// struct.
void PrintTo(const QuotingCase& row, std::ostream* os) {
  *os << row.name;
}

class QuoteNameTest : public testing::TestWithParam<QuotingCase> {};

TEST_P(QuoteNameTest, ShowsTheName) {
  EXPECT_EQ(QuoteName(GetParam().raw), GetParam().shown);
}

// A quote or backslash further inside does not trigger quoting, but once a name is quoted both are
// escaped. A leading quote does trigger it, or a plain name could pass for a quoted one. Bytes
// without a letter escape become three octal digits: 0x1B gives \033, 0xE9 gives \351.
INSTANTIATE_TEST_SUITE_P(
    Names, QuoteNameTest,
    testing::Values(QuotingCase{"plain", "site/a page.html", "site/a page.html"},
                    QuotingCase{"empty", "", ""},
                    QuotingCase{"printable_utf8", "caf\xC3\xA9/\xE2\x82\xAC\xF0\x9F\x98\x80.html",
                                "caf\xC3\xA9/\xE2\x82\xAC\xF0\x9F\x98\x80.html"},
                    QuotingCase{"quote_and_backslash_inside_stay", "a\"b\\c", "a\"b\\c"},
                    QuotingCase{"forged_line", "e\nconverted: important.html\nx.html",
                                "\"e\\nconverted: important.html\\nx.html\""},
                    QuotingCase{"escapes_named", "\a\b\t\n\v\f\r", "\"\\a\\b\\t\\n\\v\\f\\r\""},
                    QuotingCase{"quote_and_backslash_in_a_quoted_name", "\"a\\b\"\n",
                                "\"\\\"a\\\\b\\\"\\n\""},
                    QuotingCase{"leading_quote", "\"x\"", "\"\\\"x\\\"\""},
                    QuotingCase{"escape_and_delete", "\x1B[31m\x7F", "\"\\033[31m\\177\""},
                    QuotingCase{"latin1_byte", "caf\xE9.html", "\"caf\\351.html\""},
                    QuotingCase{"truncated_sequence", "a\xC3", "\"a\\303\""},
                    QuotingCase{"overlong_slash", "\xC0\xAF", "\"\\300\\257\""},
                    QuotingCase{"surrogate", "\xED\xA0\x80", "\"\\355\\240\\200\""},
                    QuotingCase{"c1_control", "a\xC2\x85z", "\"a\\302\\205z\""},
                    QuotingCase{"right_to_left_override", "x\xE2\x80\xAEgnp.html",
                                "\"x\\342\\200\\256gnp.html\""},
                    QuotingCase{"utf8_kept_inside_quotes", "\xC3\xA9\t", "\"\xC3\xA9\\t\""}),
    [](const testing::TestParamInfo<QuotingCase>& info) { return info.param.name; });

class QuotedReportTest : public test::CliTestBase, public testing::Test {};

// The lines a forged name would fake stay inside one quoted line, and the question shows the
// name the same way.
TEST_F(QuotedReportTest, ReportAndQuestionQuoteTheName) {
  const std::string folder = dir / "site";
  test::MakeFolder(folder);
  const std::string name = "e\nconverted: important.html\nx.html";
  // 0xE9 becomes the eight characters of &eacute;, so 0xFF is met at position 9.
  test::WriteFile(folder + "/" + name, "\xE9\xFF");
  test::WriteFile(folder + "/ok.html", "\xE9");

  test::CommandResult result = RunTool({"-u", "ask", folder}, "n\n");
  const std::string shown = "\"" + folder + "/e\\nconverted: important.html\\nx.html\"";
  EXPECT_EQ(result.out, "skipped: " + shown + ": byte 255 at position 9 has no entry in Test\n" +
                            "converted: " + folder + "/ok.html\n" +
                            "1 converted, 0 unchanged, 1 skipped, 0 failed\n");
  EXPECT_NE(result.err.find("\nFile: " + shown + "\nPos: 9\n"), std::string::npos) << result.err;

  // A failure naming another file quotes that one too.
  test::WriteFile(folder + "/" + name + ".BAK", "old");
  ASSERT_EQ(chmod((folder + "/" + name + ".BAK").c_str(), 0444), 0);
  // The first run made ok.html plain ASCII, hence 1 unchanged; the skipped file still holds its
  // raw bytes and now fails on the read-only backup.
  result = RunTool({"-u", "convert", "-q", folder});
  EXPECT_EQ(result.out, "failed: " + shown + ": Permission denied (delete \"" + folder +
                            "/e\\nconverted: important.html\\nx.html.BAK\")\n" +
                            "0 converted, 1 unchanged, 0 skipped, 1 failed\n");
}

}  // namespace
}  // namespace veltorin
