/*
 * Runs the whole converter command on small trees in a temporary folder and checks its lines, its
 * exit status and the bytes left on disk. The fixture builds the site anew for each test; tables
 * of rows cover options, runs that must refuse to start, and one job against eight, while single
 * tests cover paths, links, permissions, dry runs and UTF-8 detection. Most runs go in-process
 * through RunTool, often with the tree's path rewritten to a letter so that the expected text is
 * fixed. The open-file test starts the real binary in a child process instead, because it lowers a
 * process-wide limit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "support/unreadable_folder.hpp"

namespace veltorin {
namespace {

using test::CliTestBase;
using test::CommandResult;
using test::Exists;
using test::MakeFolder;
using test::ReadFile;
using test::ReplaceAll;
using test::Snapshot;
using test::WriteFile;

// A small site: files to convert, to leave, to skip, a name the list does not match, and two
// levels of sub-folders. "B.html" sorts before "a.html" by byte.
void MakeSite(const std::string& root) {
  MakeFolder(root + "/sub/deeper");
  WriteFile(root + "/B.html", "\xE9t\xE9");
  WriteFile(root + "/a.html", "caf\xE9");
  WriteFile(root + "/b.htm", "plain\r\n");
  // It holds a byte the table could convert, so a run that took .txt files by default would change
  // it.
  WriteFile(root + "/c.txt", "\xE9");
  // Position 11: "x", eight characters for 0xE9, "y", then 0xFF.
  WriteFile(root + "/d.html", "x\xE9y\xFFz");
  WriteFile(root + "/sub/e.php", "\xE8");
  WriteFile(root + "/sub/deeper/f.html", "ascii");
}

// The lines of a plain run over the site; R stands for the folder as given.
const char* const kSiteLines =
    "converted: R/B.html\n"
    "converted: R/a.html\n"
    "unchanged: R/b.htm\n"
    "skipped: R/d.html: byte 255 at position 11 has no entry in Test\n"
    "converted: R/sub/e.php\n"
    "unchanged: R/sub/deeper/f.html\n"
    "3 converted, 2 unchanged, 1 skipped, 0 failed\n";

class ConvertCommandTest : public CliTestBase, public testing::Test {
 protected:
  ConvertCommandTest() : site(dir / "site") { MakeSite(site); }
  // The output with the site's path written as R.
  [[nodiscard]] std::string Relative(const std::string& out) const {
    return ReplaceAll(out, site, "R");
  }
  std::string site;
};

// A row with an empty `check` is judged by its lines and status alone. The status is 1 as soon as
// one file is skipped, even when the others convert.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;  // before the site's path
  const char* pathSuffix;
  std::string lines;
  int status;
  std::function<void(const std::string& site)> check;
};
void PrintTo(const OptionCase& row, std::ostream* os) {
  *os << row.name;
}

class ConvertOptionTest : public ConvertCommandTest,
                          public testing::WithParamInterface<OptionCase> {};

TEST_P(ConvertOptionTest, PrintsLinesAndLeavesFiles) {
  const OptionCase& row = GetParam();
  std::vector<std::string> args = row.args;
  args.push_back(site + row.pathSuffix);
  CommandResult result = RunTool(args);
  EXPECT_EQ(Relative(result.out), row.lines);
  // Skipped files are reported on standard output, so standard error must stay empty even for the
  // rows that end with status 1.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, row.status);
  if (row.check) row.check(site);
}

// Expected order: a folder's files in byte order, then its sub-folders, so R/b.htm comes before
// R/sub/e.php. A trailing slash on the path must not show up as R//a.html. Of --no-subfolders and
// --subfolders the later wins. With -u convert a byte without an entry becomes a numeric
// reference: 0xFF gives &#xFF;. Quiet hides converted and unchanged lines but not skipped ones,
// and its summary still counts them all.
INSTANTIATE_TEST_SUITE_P(
    Options, ConvertOptionTest,
    testing::Values(
        OptionCase{"defaults",
                   {},
                   "",
                   kSiteLines,
                   1,
                   [](const std::string& s) {
                     EXPECT_EQ(ReadFile(s + "/a.html"), "caf&eacute;");
                     EXPECT_EQ(ReadFile(s + "/a.html.BAK"), "caf\xE9");
                     EXPECT_EQ(ReadFile(s + "/sub/e.php"), "&egrave;");
                     // A skipped file is left whole: its 0xE9 has an entry, yet it stays
                     // unconverted because of the 0xFF after it, and no backup is made.
                     EXPECT_EQ(ReadFile(s + "/d.html"), "x\xE9y\xFFz");
                     EXPECT_FALSE(Exists(s + "/d.html.BAK"));
                     EXPECT_EQ(ReadFile(s + "/c.txt"), "\xE9");
                   }},
        OptionCase{"folder_with_trailing_slash", {}, "/", kSiteLines, 1, {}},
        OptionCase{"no_subfolders",
                   {"--no-subfolders"},
                   "",
                   "converted: R/B.html\n"
                   "converted: R/a.html\n"
                   "unchanged: R/b.htm\n"
                   "skipped: R/d.html: byte 255 at position 11 has no entry in Test\n"
                   "2 converted, 1 unchanged, 1 skipped, 0 failed\n",
                   1,
                   [](const std::string& s) { EXPECT_EQ(ReadFile(s + "/sub/e.php"), "\xE8"); }},
        OptionCase{
            "no_then_yes_subfolders", {"--no-subfolders", "--subfolders"}, "", kSiteLines, 1, {}},
        OptionCase{"extensions",
                   {"-e", "txt,php"},
                   "",
                   "converted: R/c.txt\n"
                   "converted: R/sub/e.php\n"
                   "2 converted, 0 unchanged, 0 skipped, 0 failed\n",
                   0,
                   [](const std::string& s) { EXPECT_EQ(ReadFile(s + "/a.html"), "caf\xE9"); }},
        OptionCase{"empty_extension_list",
                   {"--extensions", ""},
                   "",
                   "0 converted, 0 unchanged, 0 skipped, 0 failed\n",
                   0,
                   {}},
        OptionCase{
            "unknown_convert",
            {"-u", "convert"},
            "",
            "converted: R/B.html\n"
            "converted: R/a.html\n"
            "unchanged: R/b.htm\n"
            "converted: R/d.html\n"
            "converted: R/sub/e.php\n"
            "unchanged: R/sub/deeper/f.html\n"
            "4 converted, 2 unchanged, 0 skipped, 0 failed\n",
            0,
            [](const std::string& s) { EXPECT_EQ(ReadFile(s + "/d.html"), "x&eacute;y&#xFF;z"); }},
        OptionCase{"unknown_skip", {"--unknown", "skip"}, "", kSiteLines, 1, {}},
        OptionCase{"quiet",
                   {"-q"},
                   "",
                   "skipped: R/d.html: byte 255 at position 11 has no entry in Test\n"
                   "3 converted, 2 unchanged, 1 skipped, 0 failed\n",
                   1,
                   [](const std::string& s) { EXPECT_EQ(ReadFile(s + "/a.html"), "caf&eacute;"); }},
        OptionCase{"no_backup",
                   {"--no-backup"},
                   "",
                   kSiteLines,
                   1,
                   [](const std::string& s) {
                     EXPECT_EQ(ReadFile(s + "/a.html"), "caf&eacute;");
                     EXPECT_FALSE(Exists(s + "/a.html.BAK"));
                     EXPECT_FALSE(Exists(s + "/sub/e.php.BAK"));
                   }},
        OptionCase{"one_job", {"-j", "1"}, "", kSiteLines, 1, {}}),
    [](const testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// Runs that cannot start: nothing is touched and the status is 2 (0 for help and version).
struct RefusedCase {
  const char* name;
  std::vector<std::string> args;  // S: the site, C: the charset folder (C/x: a path in it)
  int status;
  // Both parts are searched for, not compared whole; an empty one is found in whatever was printed
  // and so checks nothing.
  std::string errPart;
  std::string outPart;
};
void PrintTo(const RefusedCase& row, std::ostream* os) {
  *os << row.name;
}

class RefusedRunTest : public ConvertCommandTest,
                       public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRunTest, TouchesNothing) {
  const RefusedCase& row = GetParam();
  WriteFile(charsets + "/Dup", "233\ta\n232\tb\n233\tc\n");
  MakeFolder(charsets + "/Folder");
  std::vector<std::string> args;
  for (const std::string& arg : row.args) {
    // Only a whole "C" or a leading "C/" stands for the charset folder: C/nowhere becomes the
    // folder's path plus /nowhere, while an option such as -c passes through unchanged.
    const bool inCharsets = arg == "C" || arg.rfind("C/", 0) == 0;
    args.push_back(arg == "S" ? site : inCharsets ? charsets + arg.substr(1) : arg);
  }
  const auto before = Snapshot(site, true);
  CommandResult result = RunToolBare(args);
  EXPECT_EQ(result.status, row.status);
  EXPECT_NE(ReplaceAll(test::ErrorWords(result.err), charsets, "C").find(row.errPart),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find(row.outPart), std::string::npos) << result.out;
  EXPECT_EQ(Snapshot(site, true), before);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedRunTest,
    testing::Values(
        RefusedCase{"no_path",
                    {"--charset-dir", "C", "-c", "Test"},
                    2,
                    "no PATH given\nRun with --help for more information.\n",
                    ""},
        RefusedCase{"unknown_option",
                    {"--charset-dir", "C", "-c", "Test", "--fast", "S"},
                    2,
                    "The following argument was not expected: --fast\n"
                    "Run with --help for more information.\n",
                    ""},
        RefusedCase{"fix_mixed_without_utf8_output",
                    {"--charset-dir", "C", "-c", "Test", "--fix-mixed", "S"},
                    2,
                    "--fix-mixed needs --to utf-8\n",
                    ""},
        RefusedCase{"bad_unknown_answer",
                    {"--charset-dir", "C", "-c", "Test", "-u", "maybe", "S"},
                    2,
                    "--unknown",
                    ""},
        RefusedCase{
            "zero_jobs", {"--charset-dir", "C", "-c", "Test", "-j", "0", "S"}, 2, "--jobs", ""},
        RefusedCase{"jobs_not_a_number",
                    {"--charset-dir", "C", "-c", "Test", "-j", "many", "S"},
                    2,
                    "--jobs",
                    ""},
        RefusedCase{"missing_charset",
                    {"--charset-dir", "C", "-c", "Nope", "S"},
                    2,
                    "Error loading charset.\nVerify that file Nope exists and isn't in use.\n"
                    "Searched C: Nope: No such file or directory\n"
                    "Run with --list-charsets for every name.\n",
                    ""},
        RefusedCase{"charset_is_folder",
                    {"--charset-dir", "C", "-c", "Folder", "S"},
                    2,
                    "Verify that file Folder exists and isn't in use.\n"
                    "Searched C: Folder: Is a directory\n",
                    ""},
        RefusedCase{"charset_repeated_key",
                    {"--charset-dir", "C", "-c", "Dup", "S"},
                    2,
                    "Verify that file Dup exists and isn't in use.\n"
                    "Searched C: Dup: duplicate code 233 at line 3\n",
                    ""},
        // The name leads back to the very table "Test", but a name holding '/' is refused.
        RefusedCase{"charset_name_with_slash",
                    {"--charset-dir", "C", "-c", "../charsets/Test", "S"},
                    2,
                    "Verify that file ../charsets/Test exists and isn't in use.\n"
                    "Searched C: \"../charsets/Test\" is not the name of a file in it\n",
                    ""},
        RefusedCase{"charset_folder_missing",
                    {"--charset-dir", "C/nowhere", "-c", "Test", "S"},
                    2,
                    "Error loading charset.\nVerify that file Test exists and isn't in use.\n"
                    "Searched C/nowhere: the folder cannot be reached: No such file or directory\n",
                    ""},
        RefusedCase{"charset_folder_is_a_file",
                    {"--charset-dir", "C/Test", "-c", "Test", "S"},
                    2,
                    "Verify that file Test exists and isn't in use.\n"
                    "Searched C/Test: it is not a folder\n",
                    ""},
        RefusedCase{"unknown_name_and_the_nearest",
                    {"--charset-dir", "C", "-c", "Tset", "S"},
                    2,
                    "Verify that file Tset exists and isn't in use.\n"
                    "Searched C: Tset: No such file or directory\n"
                    "Nearest names: Test. Run with --list-charsets for every name.\n",
                    ""},
        RefusedCase{"help", {"--help", "S"}, 0, "", "Usage: veltorin-convert"},
        RefusedCase{"version", {"--version"}, 0, "", "veltorin-convert " VELTORIN_VERSION "\n"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(ConvertCommandTest, ListsCharsetFilesInByteOrder) {
  const std::string tables = dir / "tables";
  MakeFolder(tables + "/folder");
  // The names are written out of order. By byte value capitals come before small letters and 0xC3
  // after both, so B, CP1252, a-1, b, then the accented name. The files are empty: listing must
  // not depend on a table that can be loaded.
  for (const char* name : {"b", "CP1252", "a-1", "B", "\xC3\xA9"})
    WriteFile(tables + "/" + name, "");
  // Neither the folder nor what it holds may be listed: the expected output lacks both names.
  WriteFile(tables + "/folder/inner", "");

  CommandResult result = RunToolBare({"--charset-dir", tables, "--list-charsets"});
  EXPECT_EQ(result.out, "B\nCP1252\na-1\nb\n\xC3\xA9\n");
  EXPECT_EQ(result.status, 0);

  result = RunToolBare({"--charset-dir", dir / "nowhere", "--list-charsets"});
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("nowhere"), std::string::npos) << result.err;
  EXPECT_EQ(result.status, 2);
}

// Each PATH is taken as given: never trimmed, a file converted whatever its extension, a name
// with odd bytes printed quoted; one that names no file or folder fails with the reason, and the
// run goes on.
TEST_F(ConvertCommandTest, TakesEachPathAsGiven) {
  WriteFile(site + "/blank.html ", "\xE9");
  // A newline, a lone 0xE9 and a control byte would break or garble the output line, so the name
  // is expected in quotes, with \n and the octal escapes \351 and \001: 0xE9 is 351 in octal.
  const std::string odd = site + "/odd\n\xE9\x01.html";
  WriteFile(odd, "\xE9");
  // No process writes to this pipe, so opening it for reading in the ordinary way would block and
  // hang the test; the command must find out its kind without waiting on it.
  ASSERT_EQ(mkfifo((site + "/pipe.html").c_str(), 0644), 0);

  // blank.html without the blank does not exist, so trimming the second argument would change the
  // outcome. c.txt converts although a folder run passes it over by default. The last path uses a
  // file as a folder, which gives a reason of its own. Lines come in the order of the arguments.
  CommandResult result = RunTool({site + "/blank.html", site + "/blank.html ", site + "/c.txt", odd,
                                  "", site + "/pipe.html", site + "/c.txt/x.html"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Relative(result.out),
            "failed: R/blank.html: No such file or directory\n"
            "converted: R/blank.html \n"
            "converted: R/c.txt\n"
            "converted: \"R/odd\\n\\351\\001.html\"\n"
            "failed: : No such file or directory\n"
            "failed: R/pipe.html: a named pipe, not a file\n"
            "failed: R/c.txt/x.html: Not a directory\n"
            "3 converted, 0 unchanged, 0 skipped, 4 failed\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(site + "/blank.html "), "&eacute;");
  EXPECT_EQ(ReadFile(odd), "&eacute;");
  EXPECT_EQ(ReadFile(site + "/c.txt"), "&eacute;");
}

// A file with other names becomes a new file under the name converted; the line says how many
// names still hold the original.
TEST_F(ConvertCommandTest, OtherNamesOfAFileAreReported) {
  const std::string folder = dir / "links";
  MakeFolder(folder);
  // a.html ends up with one other name, b.html with none and c.html with two, which covers the
  // line without a note and both the singular and the plural wording.
  WriteFile(folder + "/a.html", "\xE9");
  ASSERT_EQ(link((folder + "/a.html").c_str(), (folder + "/a.txt").c_str()), 0);
  WriteFile(folder + "/b.html", "\xE9");
  WriteFile(folder + "/c.html", "\xE9");
  ASSERT_EQ(link((folder + "/c.html").c_str(), (folder + "/c.txt").c_str()), 0);
  ASSERT_EQ(link((folder + "/c.html").c_str(), (folder + "/c.old").c_str()), 0);

  CommandResult result = RunTool({"--no-backup", folder});
  EXPECT_EQ(ReplaceAll(result.out, folder, "F"),
            "converted: F/a.html (1 other name keeps the original)\n"
            "converted: F/b.html\n"
            "converted: F/c.html (2 other names keep the original)\n"
            "3 converted, 0 unchanged, 0 skipped, 0 failed\n");
  EXPECT_EQ(ReadFile(folder + "/a.html"), "&eacute;");
  // The other name still leads to the old bytes: the conversion put a new file under a.html rather
  // than writing into the shared one.
  EXPECT_EQ(ReadFile(folder + "/a.txt"), "\xE9");
  EXPECT_EQ(ReadFile(folder + "/c.old"), "\xE9");
}

// Replacing b.html by a rename would need write permission on the folder only, not on the file.
// Without a backup the run must still report the 0444 file as a failure, keep its bytes and go on
// to c.html.
TEST_F(ConvertCommandTest, ReadOnlyFileFailsAndTheRunGoesOn) {
  const std::string folder = dir / "ro";
  MakeFolder(folder);
  WriteFile(folder + "/a.html", "\xE9");
  WriteFile(folder + "/b.html", "\xE9");
  WriteFile(folder + "/c.html", "\xE9");
  ASSERT_EQ(chmod((folder + "/b.html").c_str(), 0444), 0);

  CommandResult result = RunTool({"--no-backup", folder});
  EXPECT_EQ(ReplaceAll(result.out, folder, "F"),
            "converted: F/a.html\n"
            "failed: F/b.html: Permission denied\n"
            "converted: F/c.html\n"
            "2 converted, 0 unchanged, 0 skipped, 1 failed\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(folder + "/b.html"), "\xE9");
  EXPECT_EQ(ReadFile(folder + "/c.html"), "&eacute;");
}

// A failure on another file than the one converted names that file.
TEST_F(ConvertCommandTest, ReadOnlyBackupFailsNamingIt) {
  // The page itself is writable; it is the old backup that may not be replaced. The page must then
  // stay unconverted, or no copy of its original bytes would be left.
  WriteFile(site + "/a.html.BAK", "old");
  ASSERT_EQ(chmod((site + "/a.html.BAK").c_str(), 0444), 0);

  CommandResult result = RunTool({site + "/a.html"});
  EXPECT_EQ(Relative(result.out),
            "failed: R/a.html: Permission denied (delete R/a.html.BAK)\n"
            "0 converted, 0 unchanged, 0 skipped, 1 failed\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(site + "/a.html"), "caf\xE9");
  EXPECT_EQ(ReadFile(site + "/a.html.BAK"), "old");
}

TEST_F(ConvertCommandTest, UnreadableFolderFailsAndTheWalkGoesOn) {
  const std::string unreadable = site + "/sub/deeper";
  // The file-system layer passed in refuses the folder, not its permission bits, which would not
  // stop a process run as root.
  CommandResult result = RunToolOn(
      [&unreadable](ScratchRegistry& registry, const RunStop& stop) {
        return std::make_unique<test::UnreadableFolder<BatchFileSystem>>(unreadable, registry, stop,
                                                                         true);
      },
      {"-j", "4", site});
  // The lost folder counts as one failure, and f.html in it is not counted at all, hence 1
  // unchanged instead of the usual 2. The four jobs still print in the order of the walk.
  EXPECT_EQ(Relative(result.out),
            "converted: R/B.html\n"
            "converted: R/a.html\n"
            "unchanged: R/b.htm\n"
            "skipped: R/d.html: byte 255 at position 11 has no entry in Test\n"
            "converted: R/sub/e.php\n"
            "failed: R/sub/deeper: Permission denied\n"
            "3 converted, 1 unchanged, 1 skipped, 1 failed\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(ConvertCommandTest, DryRunReportsAndWritesNothing) {
  WriteFile(site + "/x.html", "\xE9");
  WriteFile(site + "/x.html.BAK", "old");
  // A real run could not replace this backup, so the dry run must predict the failure for x.html;
  // the leftover y.html.TMP, by contrast, must neither stop y.html nor be removed.
  ASSERT_EQ(chmod((site + "/x.html.BAK").c_str(), 0444), 0);
  WriteFile(site + "/sub/y.html", "\xE9");
  WriteFile(site + "/sub/y.html.TMP", "stale");
  const auto before = Snapshot(site, true);

  CommandResult result = RunTool({"--dry-run", site});
  EXPECT_EQ(Relative(result.out),
            "would convert: R/B.html\n"
            "would convert: R/a.html\n"
            "unchanged: R/b.htm\n"
            "skipped: R/d.html: byte 255 at position 11 has no entry in Test\n"
            "failed: R/x.html: Permission denied (delete R/x.html.BAK)\n"
            "would convert: R/sub/e.php\n"
            "would convert: R/sub/y.html\n"
            "unchanged: R/sub/deeper/f.html\n"
            "4 would convert, 2 unchanged, 1 skipped, 1 failed\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(Snapshot(site, true), before);

  // --no-backup takes x.html's read-only backup out of play and -u convert lets d.html through: 4
  // + 1 + 1 = 6. Quiet leaves just the summary, since nothing is skipped or failed.
  result = RunTool({"-n", "-q", "--no-backup", "-u", "convert", "-j", "4", site});
  EXPECT_EQ(Relative(result.out), "6 would convert, 2 unchanged, 0 skipped, 0 failed\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Snapshot(site, true), before);
}

// The lines of `out` in sorted order (a folder run's order is the folder's).
std::string SortedLines(const std::string& out) {
  // Digits sort before letters, so the summary comes first, ahead of the converted and unchanged
  // lines.
  std::vector<std::string> lines = test::Lines(out);
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line + "\n";
  return sorted;
}

TEST_F(ConvertCommandTest, Utf8TextIsLeftAsItIsUnlessAskedToConvert) {
  const std::string folder = dir / "u";
  MakeFolder(folder);
  // Past the head the converter reads at once (64 KiB): what comes later decides.
  const std::string longAscii(100 << 10, 'a');
  // 40000 characters of two bytes make 80000 bytes, past the 65536 of the first read. That head is
  // valid UTF-8 throughout; only the 0xE9 appended at the end shows that the file is not.
  const std::string longUtf8 = [] {
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "\xC3\xA9";
    return text;
  }();
  // The bytes C0 A9 look like a two-byte character but are an overlong form of 0x29, which UTF-8
  // forbids, so that file counts as 8-bit text.
  const std::map<std::string, std::string> files = {
      {"ascii.html", "plain"},
      {"latin.html", "caf\xE9"},
      {"overlong.html", "\xC0\xA9"},
      {"utf8.html", "caf\xC3\xA9"},
      {"cut.html", "caf\xC3"},  // a character cut by the end: not UTF-8
      {"long_ascii.html", longAscii},
      {"late_utf8.html", longAscii + "\xC3\xA9"},
      {"late_latin.html", longUtf8 + "\xE9"},
  };
  for (const auto& [name, text] : files) WriteFile(folder + "/" + name, text);

  // -u convert keeps bytes the table lacks, such as 0xC3, from turning a file into a skipped one:
  // a file reported as unchanged was taken for ASCII or UTF-8, not refused.
  CommandResult result = RunTool({"-u", "convert", folder});
  EXPECT_EQ(SortedLines(ReplaceAll(result.out, folder, "F")),
            "4 converted, 4 unchanged, 0 skipped, 0 failed\n"
            "converted: F/cut.html\n"
            "converted: F/late_latin.html\n"
            "converted: F/latin.html\n"
            "converted: F/overlong.html\n"
            "unchanged: F/ascii.html\n"
            "unchanged: F/late_utf8.html\n"
            "unchanged: F/long_ascii.html\n"
            "unchanged: F/utf8.html\n");
  EXPECT_EQ(result.status, 0);
  for (const char* name : {"ascii.html", "utf8.html", "long_ascii.html", "late_utf8.html"}) {
    EXPECT_EQ(ReadFile(folder + "/" + name), files.at(name)) << name;
    EXPECT_FALSE(Exists(folder + "/" + name + ".BAK")) << name;
  }
  EXPECT_EQ(ReadFile(folder + "/overlong.html"), "&#xC0;&#xA9;");
  EXPECT_EQ(ReadFile(folder + "/cut.html"), "caf&#xC3;");
  // Every byte of the long file, its UTF-8 characters too: it is 8-bit text.
  EXPECT_EQ(ReadFile(folder + "/late_latin.html"),
            ReplaceAll(longUtf8, "\xC3\xA9", "&#xC3;&#xA9;") + "&eacute;");

  // The JSON line says why; ASCII is unchanged as any file without a high byte.
  result = RunTool(
      {"--json", folder + "/utf8.html", folder + "/late_utf8.html", folder + "/ascii.html"});
  const std::vector<std::string> lines = test::Lines(result.out);
  ASSERT_EQ(lines.size(), 4u) << result.out;
  for (std::size_t i : {0, 1}) {
    const nlohmann::json line = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(line.at("outcome"), "unchanged") << lines[i];
    EXPECT_EQ(line.at("reason"), "utf-8") << lines[i];
    EXPECT_EQ(line.at("bytes_out"), line.at("bytes_in")) << lines[i];
  }
  // 102400 letters plus the two bytes of the last character: 102402.
  EXPECT_EQ(nlohmann::json::parse(lines[1]).at("bytes_in"), longAscii.size() + 2);
  EXPECT_FALSE(nlohmann::json::parse(lines[2]).contains("reason")) << lines[2];

  // --no-skip-utf8 does what the window does; the restore puts the UTF-8 text back.
  result = RunTool({"--no-skip-utf8", "-u", "convert", folder + "/utf8.html"});
  EXPECT_EQ(ReplaceAll(result.out, folder, "F"),
            "converted: F/utf8.html\n1 converted, 0 unchanged, 0 skipped, 0 failed\n");
  // Each byte is converted by itself: 0xC3 and 0xA9 have no entry in Test, so one character
  // becomes two numeric references.
  EXPECT_EQ(ReadFile(folder + "/utf8.html"), "caf&#xC3;&#xA9;");
  // This works from the FILE.BAK that the run just above wrote; the first run left the file alone
  // and so made none.
  result = RunTool({"--restore", folder + "/utf8.html"});
  EXPECT_EQ(ReplaceAll(result.out, folder, "F"),
            "restored: F/utf8.html\n1 restored, 0 unchanged, 0 skipped, 0 failed\n");
  EXPECT_EQ(ReadFile(folder + "/utf8.html"), "caf\xC3\xA9");
}

// A tree of a few hundred files with every outcome, sizes from empty to a few blocks of the
// converter, spread over nested folders.
void MakeMixedTree(const std::string& root) {
  std::string folder = root;
  // The folders nest as root, deeper, deeper/z and so on, six in all, the last one
  // deeper/z/deeper/z/deeper. The link made after the loop spells out this path and must change
  // with the loop.
  for (int level = 0; level < 6; ++level) {
    MakeFolder(folder);
    for (int i = 0; i < 60; ++i) {
      char name[32];
      // Twelve of the 60 files end in .txt and are passed over by the default extension list,
      // though they hold a 0xE9.
      std::snprintf(name, sizeof name, "/p%03d.%s", i, i % 5 == 4 ? "txt" : "html");
      // Spreads the sizes without randomness, so two trees come out alike: i = 0 gives 0, i = 1
      // gives 2919, i = 2 gives 838.
      std::string body(static_cast<std::size_t>((i * 7919) % 5000), 'a');
      if (i == 10) body.append(std::size_t{3} << 19, 'b');  // beyond one read block
      switch (i % 5) {
        case 0:
          body += "\xE9 caf\xE8";
          break;
        case 1:
          break;
        case 2:
          body += "\xE9\xFF";
          break;
        case 3:
          body += "\xE8";
          break;
        default:
          body += "\xE9";
          break;
      }
      const std::string path = folder + name;
      WriteFile(path, body);
      // These are i = 3, 13 and so on to 53, six files a folder, all from case 3 and so
      // convertible: whether they do convert depends on the backup option.
      if (i % 10 == 3) chmod(path.c_str(), 0444);
    }
    folder += level % 2 == 0 ? "/deeper" : "/z";
  }
  // Files reached by two paths: a hard link beside its file, and a link that leads into the
  // deepest folder again right after the walk has left it.
  EXPECT_EQ(link((root + "/p000.html").c_str(), (root + "/h.html").c_str()), 0);
  MakeFolder(root + "/side/empty");
  EXPECT_EQ(symlink("../deeper/z/deeper/z/deeper", (root + "/side/mirror").c_str()), 0);
}

// Files converted together each hold descriptors: under a low limit on open files (which the
// command cannot raise) every file must still be converted, with no "Too many open files".
TEST_F(ConvertCommandTest, ManyJobsUnderALowOpenFileLimit) {
  const std::string tree = dir / "tree";
  MakeFolder(tree);
  for (int i = 0; i < 150; ++i) {
    WriteFile(tree + "/f" + std::to_string(1000 + i) + ".html", "caf\xE9");
  }
  // The limit holds for a whole process and, once its hard part is lowered, cannot be raised again
  // without privilege, so a child takes it and then becomes the command.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const struct rlimit limit { 40, 40 };
    // _exit leaves the child without running exit handlers or flushing stream buffers copied from
    // the parent. The codes 90 to 92 tell which step of the setup failed.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(90);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet < 0 || dup2(quiet, 1) < 0) _exit(91);
    // The limit and the redirected output survive exec. The call returns only when it fails, and
    // the child then ends with 92.
    execl(VELTORIN_CONVERT_BINARY, VELTORIN_CONVERT_BINARY, "--charset-dir", charsets.c_str(), "-c",
          "Test", "-u", "skip", "-j", "8", tree.c_str(), static_cast<char*>(nullptr));
    _exit(92);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit; a child ended by a signal is caught
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int i = 0; i < 150; ++i) {
    EXPECT_EQ(ReadFile(tree + "/f" + std::to_string(1000 + i) + ".html"), "caf&eacute;") << i;
  }
}

// The size of this process's descriptor table, as Linux reports it.
int DescriptorTableSize() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // stoi passes over the blanks after the colon. The -1 for a missing line makes the test below
    // stop at its first check instead of comparing a size that was not read.
    if (line.rfind("FDSize:", 0) == 0) return std::stoi(line.substr(7));
  }
  return -1;
}

// Grown while workers open files, the table stalls every thread for each growth; a run of
// several jobs grows it at once to what their batches hold (4 jobs, 64 files, 2 descriptors).
TEST_F(ConvertCommandTest, SeveralJobsHaveTheirDescriptorTableFromTheStart) {
  // RunTool works inside this process, so what the run does to the descriptor table can still be
  // read here afterwards.
  const int before = DescriptorTableSize();
  ASSERT_GT(before, 0);
  ASSERT_EQ(RunTool({"-u", "skip", "-j", "4", site}).status, 1);
  struct rlimit limit {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // 4 * 64 * 2 + 64 = 576 entries, or the soft limit if that is lower: under a limit of 256 the
  // test asks for 256.
  const auto wanted = static_cast<int>(std::min<rlim_t>(4 * 64 * 2 + 64, limit.rlim_cur));
  // An earlier test in the same process may have grown the table already, and then growth by this
  // run cannot be told apart.
  if (before >= wanted) GTEST_SKIP() << "the table was this large already: " << before;
  EXPECT_GE(DescriptorTableSize(), wanted);
}

// The summaries begin with a newline so that the first count must start its line: 109 would
// otherwise also be found in 1109.
struct JobsCase {
  const char* name;
  const char* backupOption;
  const char* unknown;  // the answer to a byte the table lacks
  const char* summary;
};
void PrintTo(const JobsCase& row, std::ostream* os) {
  *os << row.name;
}

class ManyJobsTest : public ConvertCommandTest, public testing::WithParamInterface<JobsCase> {};

// In each folder 24 .html files hold only bytes the table knows, 6 of them read-only; 12 are plain
// and 12 hold 0xFF. Without a backup that gives 6 * 18 + 1 for the hard link = 109 converted and 6
// * 6 = 36 failed; with one, 6 * 24 + 1 = 145; with unknown bytes converted too, 145 + 72 = 217.
TEST_P(ManyJobsTest, GiveTheSameLinesAndBytesAsOne) {
  const std::string one = dir / "one";
  const std::string many = dir / "many";
  MakeMixedTree(one);
  MakeMixedTree(many);

  CommandResult sequential =
      RunTool({GetParam().backupOption, "-u", GetParam().unknown, "-j", "1", one});
  CommandResult parallel =
      RunTool({GetParam().backupOption, "-u", GetParam().unknown, "-j", "8", many});
  // The lines must match in order as well as in content, so eight jobs have to report as if the
  // files were converted one after the other.
  EXPECT_EQ(ReplaceAll(parallel.out, many, "T"), ReplaceAll(sequential.out, one, "T"));
  EXPECT_EQ(parallel.status, sequential.status);
  // Folder times are left out, since two trees made one after the other differ in them; names,
  // modes, bytes and backups must agree.
  EXPECT_EQ(Snapshot(many), Snapshot(one));
  EXPECT_NE(sequential.out.find(GetParam().summary), std::string::npos)
      << sequential.out.substr(sequential.out.size() - 200);
}

// One job against eight, with and without a backup, bytes the table lacks skipped or converted.
// In each of the 6 folders: 18 files to convert (6 of them read-only), 12 to leave, 12 to skip.
// The hard link is converted too; the link into the deepest folder leads to a folder already
// walked, which is not walked again. Without a backup a read-only file cannot be replaced.
INSTANTIATE_TEST_SUITE_P(
    Jobs, ManyJobsTest,
    testing::Values(JobsCase{"no_backup", "--no-backup", "skip",
                             "\n109 converted, 72 unchanged, 72 skipped, 36 failed\n"},
                    JobsCase{"backup", "--backup", "skip",
                             "\n145 converted, 72 unchanged, 72 skipped, 0 failed\n"},
                    JobsCase{"backup_unknown_converted", "--backup", "convert",
                             "\n217 converted, 72 unchanged, 0 skipped, 0 failed\n"}),
    [](const testing::TestParamInfo<JobsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace veltorin
