// `-` as PATH: standard input converted to standard output, in-process. The binary's own
// streams (a full disk, a closed pipe, a large input in bounded memory) are in stream_test.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_fixture.hpp"

namespace veltorin {
namespace {

using test::CliTestBase;
using test::CommandResult;

// One run of the command with `-` as PATH. The list of cases further down fills the fields in this
// order by aggregate initialization, so a new field belongs at the end or every case has to
// change.
struct StreamCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and hold only
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::vector<std::string> args;  // before "-"; "-c Test" unless they name -c
  // A plain literal turned into std::string stops at its first NUL byte, so an input that holds
  // one has to be built with an explicit length.
  std::string input;
  std::string output;
  // 0 also covers UTF-8 that passes through untouched; the cases expect 1 where the text is left
  // as it is for a doubt or the output ends early.
  int status;
  const char* err;  // the start of standard error ("" for none)
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure,
// instead of a dump of the struct's bytes.
void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}

// The shipped tables, beside the built command.
std::string ShippedTables() {
  // Used only for the cases that name -c themselves, since those need real tables such as CP1251
  // instead of the fixture's Test.
  return FolderOf(VELTORIN_CONVERT_BINARY) + "/charset";
}

class StreamTest : public CliTestBase, public testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, ConvertsStandardInputToStandardOutput) {
  // The parameter is const and shared, hence the copy of its arguments that is extended below.
  const StreamCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.push_back("-");
  // Looks for an element equal to "-c". A case that joined the option to its value in one string
  // would not match and would run with the Test table's setup.
  const bool shipped = std::find(args.begin(), args.end(), "-c") != args.end();
  // Goes in front, so that `-` stays last: {"-c", "auto"} is run as --charset-dir, the folder, -c,
  // auto, -.
  if (shipped) args.insert(args.begin(), {"--charset-dir", ShippedTables()});
  const CommandResult result = shipped ? RunToolBare(args, c.input) : RunTool(args, c.input);
  EXPECT_EQ(result.out, c.output);
  EXPECT_EQ(result.status, c.status);
  // The empty case needs its own branch: every string starts with "", so the prefix check below
  // would accept any error text.
  if (*c.err == '\0') {
    EXPECT_EQ(result.err, "");
  } else {
    // rfind from position 0 can match only at the start: it gives 0 for a prefix and npos
    // otherwise. A case can thus stop before a part that may vary, as "(best guess " does.
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
  }
  // Nothing beside the input: no backup, no scratch file.
  EXPECT_FALSE(test::Exists(dir / "-"));
  EXPECT_FALSE(test::Exists(dir / "-.BAK"));
}

const std::string kPage = "<p>caf\xE9</p><script>s = \"\xE9\";</script>";

// Positions in the messages count from 1, so 0xFF in "a\xFF" is byte 255 at position 2. That input
// shows how the modes differ: by default nothing is written, with -u convert the byte becomes
// &#xFF;, and with --to utf-8 the input comes back unchanged, with status 1 in the first and last.
// In the mixed text, é and ï are valid pairs and the two lone 0xE9 are the 2 stray bytes reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamTest,
    testing::Values(
        StreamCase{"page", {}, kPage, "<p>caf&eacute;</p><script>s = \"\\u00E9\";</script>", 0, ""},
        StreamCase{"markup_none",
                   {"--markup", "none"},
                   kPage,
                   "<p>caf&eacute;</p><script>s = \"&eacute;\";</script>",
                   0,
                   ""},
        StreamCase{"ascii", {}, "plain\n", "plain\n", 0, ""},
        StreamCase{"empty", {}, "", "", 0, ""},
        StreamCase{"utf8_passes_through", {}, "caf\xC3\xA9\n", "caf\xC3\xA9\n", 0, ""},
        StreamCase{"utf8_converted_when_asked",
                   {"--no-skip-utf8", "-u", "convert"},
                   "caf\xC3\xA9",
                   "caf&#xC3;&#xA9;",
                   0,
                   ""},
        StreamCase{"unknown_byte_converted", {"-u", "convert"}, "a\xFF", "a&#xFF;", 0, ""},
        StreamCase{"unknown_byte_ends_the_output",
                   {},
                   "a\xFF",
                   "",
                   1,
                   "veltorin-convert: -: byte 255 at position 2 has no entry in Test: the output "
                   "ends before it"},
        StreamCase{"auto_by_the_label",
                   {"-c", "auto"},
                   "<meta charset=\"windows-1251\">\xCF\xF0\xE8\xE2\xE5\xF2",
                   "<meta charset=\"windows-1251\">&#1055;&#1088;&#1080;&#1074;&#1077;&#1090;",
                   0,
                   ""},
        StreamCase{"auto_unsure_passes_through",
                   {"-c", "auto"},
                   "x\xE9",
                   "x\xE9",
                   1,
                   "veltorin-convert: -: left as it is: charset not detected (best guess "},
        StreamCase{"auto_utf8_passes_through", {"-c", "auto"}, "caf\xC3\xA9", "caf\xC3\xA9", 0, ""},
        // --detect: the report of the one verdict.
        StreamCase{
            "detect",
            {"-c", "auto", "--detect"},
            "<meta charset=\"windows-1251\">\xCF\xF0\xE8\xE2\xE5\xF2",
            "detected: -: CP1251 (declared)\n0 converted, 1 unchanged, 0 skipped, 0 failed\n",
            0,
            ""},
        StreamCase{"detect_json",
                   {"-c", "auto", "--detect", "--json"},
                   "<meta charset=\"windows-1251\">\xCF\xF0\xE8\xE2\xE5\xF2",
                   "{\"type\":\"file\",\"path\":{\"text\":\"-\"},\"charset\":\"CP1251\",\"how\":"
                   "\"declared\",\"confidence\":100}\n{\"type\":\"summary\",\"summary\":{"
                   "\"converted\":0,\"unchanged\":1,\"skipped\":0,\"failed\":0,\"format\":2}}\n",
                   0,
                   ""},
        // UTF-8 output: the stream is read as a page.
        StreamCase{"utf8_output_rewrites_the_label",
                   {"--to", "utf-8"},
                   "<head><meta charset=\"windows-1252\"></head>caf\xE9!",
                   "<head><meta charset=\"utf-8\"></head>caf\xC3\xA9!",
                   0,
                   ""},
        StreamCase{"utf8_output_of_utf8", {"--to", "utf-8"}, "caf\xC3\xA9", "caf\xC3\xA9", 0, ""},
        StreamCase{
            "utf8_output_of_a_mixed_text",
            {"--to", "utf-8"},
            "caf\xC3\xA9 na\xC3\xAFve \xE9t\xE9!",
            "caf\xC3\xA9 na\xC3\xAFve \xE9t\xE9!",
            1,
            "veltorin-convert: -: left as it is: mixed UTF-8 and 8-bit bytes (2 stray bytes; "
            "--fix-mixed converts them)\n"},
        StreamCase{"utf8_output_fixes_a_mixed_text",
                   {"--to", "utf-8", "--fix-mixed"},
                   "caf\xC3\xA9 na\xC3\xAFve \xE8t\xE9",
                   "caf\xC3\xA9 na\xC3\xAFve \xC3\xA8t\xC3\xA9",
                   0,
                   ""},
        StreamCase{
            "utf8_output_leaves_a_text_with_an_unknown_byte",
            {"--to", "utf-8"},
            "a\xFF",
            "a\xFF",
            1,
            "veltorin-convert: -: left as it is: byte 255 at position 2 has no entry in Test\n"},
        StreamCase{"auto_utf8_output",
                   {"-c", "auto", "--to", "utf-8"},
                   "<meta charset=\"windows-1251\">\xCF\xF0\xE8\xE2\xE5\xF2",
                   "<meta charset=\"utf-8\">\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                   0,
                   ""}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Here args hold the whole command line with its `-`, unlike StreamCase, because the place of `-`
// among the other paths is part of what is tried. The text in err leaves out the program's name
// and the line end, which the test adds.
struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  const char* err;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

// A fixture of its own, as a parameterized suite takes one parameter type.
class StreamRefusedTest : public CliTestBase, public testing::TestWithParam<RefusedCase> {};

// What cannot go with `-` ends the run before it reads anything.
TEST_P(StreamRefusedTest, SaysWhyAndReadsNothing) {
  const RefusedCase& c = GetParam();
  // The input has a byte that Test can convert, so a run that went on regardless would show up as
  // text in result.out.
  const CommandResult result = RunTool(c.args, "caf\xE9");
  // 2 marks a command line that was refused, apart from the 1 of a run that started but could not
  // convert its text.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  // Compared whole, not by its start, so any further line on standard error fails the case.
  EXPECT_EQ(result.err, std::string("veltorin-convert: ") + c.err + "\n");
}

// The same message is expected whether the second source is another path or a --files-from list,
// and with `-` first or last.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamRefusedTest,
    testing::Values(
        RefusedCase{
            "ask", {"-u", "ask", "-"}, "--unknown ask needs standard input, which - converts"},
        RefusedCase{"restore",
                    {"--restore", "-"},
                    "--restore puts files back from their backups, which - has none of"},
        RefusedCase{"another_path",
                    {"-", "site"},
                    "- (standard input) must be the only PATH, without --files-from"},
        RefusedCase{"a_list",
                    {"--files-from", "list", "-"},
                    "- (standard input) must be the only PATH, without --files-from"},
        RefusedCase{"json",
                    {"--json", "-"},
                    "--json needs files: with - standard output takes the converted text"},
        RefusedCase{"dry_run",
                    {"-n", "-"},
                    "--dry-run needs files: with - standard output takes the converted text"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltorin
