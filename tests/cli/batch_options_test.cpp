// The options for large runs: file lists, shards, the JSON report, the status line, restore.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "cli/shard.hpp"
#include "cli_fixture.hpp"

namespace veltorin {
namespace {

using test::CliTestBase;
using test::CommandResult;
using test::Exists;
using test::MakeFolder;
using test::ReadFile;
using test::ReplaceAll;
using test::WriteFile;
using namespace std::string_literals;

using test::Lines;

// --- lists

struct ListCase {
  // Also the suffix of the test's name, so GoogleTest needs it to be unique and made of letters,
  // digits and underscores.
  const char* name;
  std::string list;  // F: the folder
  // When true the command gets -0 and splits the list at NUL bytes; otherwise it splits at LF.
  bool nul;
  // When true the list goes to standard input through "--files-from -"; otherwise it is written to
  // a file that the option names.
  bool onInput;
  std::vector<std::string> before;  // PATH arguments (F: the folder)
  std::string lines;                // the report, F for the folder
};
// GoogleTest finds this overload through the argument's type and prints the case's name in its
// messages instead of the object's raw bytes.
void PrintTo(const ListCase& row, std::ostream* os) {
  *os << row.name;
}

// Gives each row a folder with two convertible pages, one more whose name holds a new line, and
// sub/c.html, which is plain ASCII and so is reported as unchanged. The expected reports in the
// rows depend on exactly these files.
class FileListTest : public CliTestBase, public testing::TestWithParam<ListCase> {
 protected:
  FileListTest() : folder(dir / "f") {
    MakeFolder(folder + "/sub");
    WriteFile(folder + "/a.html", "\xE9");
    WriteFile(folder + "/b.txt", "\xE8");
    WriteFile(folder + "/two\nlines.html", "\xE9");
    WriteFile(folder + "/sub/c.html", "plain");
  }
  std::string folder;
};

// Puts the real folder in for F, runs the command, and turns the folder back into F to compare the
// whole report, summary included. Every capital F in a row's list and arguments is replaced, so a
// row may use that letter for the folder alone.
TEST_P(FileListTest, HandlesListedPathsLikeArguments) {
  const ListCase& row = GetParam();
  std::vector<std::string> args = {"-u", "convert"};
  if (row.nul) args.push_back("-0");
  std::string input;
  const std::string list = ReplaceAll(row.list, "F", folder);
  if (row.onInput) {
    args.insert(args.end(), {"--files-from", "-"});
    input = list;
  } else {
    WriteFile(dir / "list", list);
    args.insert(args.end(), {"--files-from", dir / "list"});
  }
  for (const std::string& path : row.before) args.push_back(ReplaceAll(path, "F", folder));
  CommandResult result = RunTool(args, input);
  EXPECT_EQ(ReplaceAll(result.out, folder, "F"), row.lines);
  // Whatever the list, nothing is lost: a page is as it was, or converted with its backup.
  const std::string page = ReadFile(folder + "/a.html");
  if (page != "\xE9") {
    EXPECT_EQ(page, "&eacute;");
    EXPECT_EQ(ReadFile(folder + "/a.html.BAK"), "\xE9");
  }
}

// Lists with NUL bytes carry the s suffix, which keeps the full length of the literal; without it
// the string would end at the first NUL. Empty entries, from blank lines or from two NULs in a
// row, are expected to give no report line.
INSTANTIATE_TEST_SUITE_P(
    Lists, FileListTest,
    testing::Values(
        ListCase{"lf_file",
                 "F/b.txt\nF/a.html\n",
                 false,
                 false,
                 {},
                 "converted: F/b.txt\nconverted: F/a.html\n"
                 "2 converted, 0 unchanged, 0 skipped, 0 failed\n"},
        ListCase{"lf_on_input_empty_lines_no_last_lf",
                 "\n\nF/a.html\n\nF/sub",
                 false,
                 true,
                 {},
                 "converted: F/a.html\nunchanged: F/sub/c.html\n"
                 "1 converted, 1 unchanged, 0 skipped, 0 failed\n"},
        ListCase{"nul_with_a_new_line_in_a_name",
                 "F/two\nlines.html\0F/a.html\0\0"s,
                 true,
                 false,
                 {},
                 "converted: \"F/two\\nlines.html\"\nconverted: F/a.html\n"
                 "2 converted, 0 unchanged, 0 skipped, 0 failed\n"},
        ListCase{"nul_on_input",
                 "F/b.txt\0F/sub"s,
                 true,
                 true,
                 {},
                 "converted: F/b.txt\nunchanged: F/sub/c.html\n"
                 "1 converted, 1 unchanged, 0 skipped, 0 failed\n"},
        // Split at LF, a name with a new line is two names that do not exist.
        ListCase{"lf_splits_a_name_with_a_new_line",
                 "F/two\nlines.html\n",
                 false,
                 false,
                 {},
                 "failed: F/two: No such file or directory\n"
                 "failed: lines.html: No such file or directory\n"
                 "0 converted, 0 unchanged, 0 skipped, 2 failed\n"},
        ListCase{"after_the_arguments_in_list_order",
                 "F/b.txt\nF/a.html\n",
                 false,
                 false,
                 {"F/sub"},
                 "unchanged: F/sub/c.html\nconverted: F/b.txt\nconverted: F/a.html\n"
                 "2 converted, 1 unchanged, 0 skipped, 0 failed\n"},
        // A CR is part of the name, as every other byte.
        ListCase{"crlf_is_not_a_line_end",
                 "F/a.html\r\n",
                 false,
                 false,
                 {},
                 "failed: \"F/a.html\\r\": No such file or directory\n"
                 "0 converted, 0 unchanged, 0 skipped, 1 failed\n"},
        ListCase{
            "empty_list", "", false, true, {}, "0 converted, 0 unchanged, 0 skipped, 0 failed\n"},
        // A list made with -print0 read without -0: the system would see the names cut at the
        // first NUL, FILE, FILE.BAK and the scratch names all the same name.
        ListCase{"nul_names_without_dash_zero",
                 "F/a.html\0F/b.txt\0"s,
                 false,
                 true,
                 {},
                 "failed: \"F/a.html\\000F/b.txt\\000\": name holds a NUL byte: was the list made "
                 "with -print0? then use -0\n"
                 "0 converted, 0 unchanged, 0 skipped, 1 failed\n"}),
    [](const testing::TestParamInfo<ListCase>& info) { return info.param.name; });

class BatchOptionsTest : public CliTestBase, public testing::Test {};

// Each row must end with status 2 and name its cause on standard error.
TEST_F(BatchOptionsTest, RefusesWhatCannotWork) {
  struct Row {
    std::vector<std::string> args;
    std::string errPart;
  };
  // Shards count from 1, so 0/3 and 4/3 are both out of range, and 1/0 leaves no shard to choose.
  // The other shard rows are malformed: a missing number, a third part, a sign.
  const std::vector<Row> rows = {
      {{"--files-from", dir / "missing"}, "cannot open the list"},
      {{"--files-from", "-", "-u", "ask"}, "--unknown ask"},
      {{"--shard", "0/3", "x"}, "--shard"},
      {{"--shard", "4/3", "x"}, "--shard"},
      {{"--shard", "1/0", "x"}, "--shard"},
      {{"--shard", "1/", "x"}, "--shard"},
      {{"--shard", "/2", "x"}, "--shard"},
      {{"--shard", "1/2/3", "x"}, "--shard"},
      {{"--shard", "-1/2", "x"}, "--shard"},
  };
  for (const Row& row : rows) {
    CommandResult result = RunTool(row.args);
    // The second argument labels the row in a failure message, so a row needs at least two
    // arguments.
    EXPECT_EQ(result.status, 2) << row.args[1];
    EXPECT_NE(test::ErrorWords(result.err).find(row.errPart), std::string::npos)
        << row.args[1] << ": " << result.err;
    // Even a run that converts nothing prints "0 converted" in its summary, so the missing word
    // shows that the command stopped before reporting on a run.
    EXPECT_EQ(result.out.find("converted"), std::string::npos) << result.out;
  }
}

// --- shards

TEST(ShardTest, HashIsFnv1a64) {
  // The published test vectors of FNV-1a, 64 bits.
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ULL);
  // The byte 0xff must enter the hash as 255, not as a sign-extended negative number. The NUL byte
  // must count too: its xor changes nothing, but it still brings a multiplication by the prime,
  // hence two of them here. The explicit length 2 keeps that NUL in the view.
  EXPECT_EQ(Fnv1a64(std::string_view("\xff\x00", 2)),
            (0xcbf29ce484222325ULL ^ 0xff) * 0x100000001b3ULL * 0x100000001b3ULL);
}

// A name given or listed is its own key, however it is spelt.
TEST(ShardTest, KeyOfANameIgnoresItsSpelling) {
  // Leading "./" steps, doubled slashes and a last slash are dropped. A name made of nothing else
  // still gets a key, "." or "/", and ".hidden" keeps its dot because no slash follows it.
  for (const auto& [name, key] : std::vector<std::pair<std::string, std::string>>{
           {"a/b.html", "a/b.html"},
           {"./a/b.html", "a/b.html"},
           {"././a//b.html", "a/b.html"},
           {"a//b.html", "a/b.html"},
           {"a/b/", "a/b"},
           {"/srv//www/a.html", "/srv/www/a.html"},
           {"./", "."},
           {"/", "/"},
           {".hidden/a.html", ".hidden/a.html"},
       }) {
    EXPECT_EQ(ShardKeyOfName(name), key) << name;
  }
  // A file found by walking a folder is keyed by its path below that folder, and a slash at the
  // end of the folder's name makes no difference.
  EXPECT_EQ(ShardKeyBelow("site", "site/sub/a.html"), "sub/a.html");
  EXPECT_EQ(ShardKeyBelow("site/", "site/sub/a.html"), "sub/a.html");
}

// Checks that the shards of a run are disjoint, together cover the tree, follow the hash of the
// path below the folder, and stay the same when the folder is spelt differently or gains a file.
TEST_F(BatchOptionsTest, ShardsSplitTheRunByThePathBelowTheFolder) {
  const std::string tree = dir / "tree";
  std::set<std::string> all;
  for (int i = 0; i < 60; ++i) {
    const std::string sub = tree + "/d" + std::to_string(i % 4);
    MakeFolder(sub);
    const std::string path = sub + "/p" + std::to_string(i) + ".html";
    WriteFile(path, "\xE9");
    all.insert("would convert: " + path);
  }
  for (const std::uint64_t count : {1, 2, 3, 7}) {
    std::set<std::string> seen;
    for (std::uint64_t k = 1; k <= count; ++k) {
      const std::string shard = std::to_string(k) + "/" + std::to_string(count);
      // Once with three jobs and once with the default number. The outputs must match line for
      // line, so the order of the report may not depend on which job finishes first.
      CommandResult result = RunTool({"-n", "-j", "3", "--shard", shard, tree});
      CommandResult again = RunTool({"-n", "--shard", shard, tree});
      EXPECT_EQ(again.out, result.out) << shard;
      std::vector<std::string> lines = Lines(result.out);
      ASSERT_FALSE(lines.empty());
      const std::string summary = lines.back();
      lines.pop_back();
      // The summary counts just this shard's files, not those left to the other shards.
      EXPECT_EQ(summary,
                std::to_string(lines.size()) + " would convert, 0 unchanged, 0 skipped, 0 failed");
      for (const std::string& line : lines) {
        EXPECT_TRUE(seen.insert(line).second) << "in two shards: " << line;
        // The key: the path below the folder given.
        const std::string below =
            line.substr(std::string("would convert: ").size() + tree.size() + 1);
        // Shards count from 1 and remainders from 0: shard 2/3 holds the files whose hash leaves 1
        // when divided by 3. Checking the remainder itself catches a changed hash or key even when
        // the shards still split the tree without overlap, which would matter to runs on different
        // machines.
        EXPECT_EQ(Fnv1a64(below) % count, k - 1) << line;
      }
    }
    EXPECT_EQ(seen, all) << count << " shards";
  }
  // However the folder is spelt, or wherever it is mounted, a shard is the same files.
  ASSERT_EQ(symlink(tree.c_str(), (dir / "elsewhere").c_str()), 0);
  for (std::uint64_t k = 1; k <= 3; ++k) {
    const std::string shard = std::to_string(k) + "/3";
    std::set<std::string> first;
    for (const std::string& spelling :
         {tree, tree + "/", tree + "//", dir / "./tree", dir / "elsewhere"}) {
      std::set<std::string> below;
      std::vector<std::string> lines = Lines(RunTool({"-n", "--shard", shard, spelling}).out);
      lines.pop_back();
      // The report is expected to repeat the folder as it was spelt, so that many characters are
      // cut off, plus one for the joining slash when the spelling does not end in one.
      const std::size_t prefix = std::string("would convert: ").size() + spelling.size() +
                                 (spelling.back() == '/' ? 0 : 1);
      for (const std::string& line : lines) below.insert(line.substr(prefix));
      // The plain spelling comes first and sets what the others are compared with.
      if (first.empty()) first = below;
      EXPECT_EQ(below, first) << shard << " of " << spelling;
    }
  }
  // A new file moves no other file to another shard.
  CommandResult before = RunTool({"-n", "--shard", "2/3", tree});
  WriteFile(tree + "/d0/new.html", "\xE9");
  CommandResult after = RunTool({"-n", "--shard", "2/3", tree});
  std::vector<std::string> kept = Lines(after.out);
  // The new file may or may not hash into shard 2/3. std::remove drops its line if it is there and
  // changes nothing otherwise.
  kept.erase(std::remove(kept.begin(), kept.end(), "would convert: " + tree + "/d0/new.html"),
             kept.end());
  std::vector<std::string> old = Lines(before.out);
  // The summaries go before the comparison, because their counts differ when the new file fell
  // into this shard.
  kept.pop_back();
  old.pop_back();
  EXPECT_EQ(kept, old);
}

// --- JSON

// The path of a report object, decoded from text or base64.
std::string PathOf(const nlohmann::json& object) {
  // The path is an object with either "text" or, for a name that is not valid UTF-8, "bytes" in
  // base64.
  const nlohmann::json& path = object.at("path");
  if (path.contains("text")) return path.at("text").get<std::string>();
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string encoded = path.at("bytes").get<std::string>();
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : encoded) {
    if (c == '=') break;
    const auto at = alphabet.find(c);
    EXPECT_NE(at, std::string::npos) << encoded;
    // Each character adds six bits, and as soon as eight are waiting the oldest eight leave as a
    // byte. For "6Q==", '6' is 58 and 'Q' is 16: 58 * 64 + 16 = 3728 with 12 bits waiting, and
    // 3728 >> 4 = 233, the byte 0xE9. The four bits left over are padding. Bits already used stay
    // in the higher places, which is why the byte is masked with 0xFF.
    bits = (bits << 6) | static_cast<unsigned>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

// Each JSON object as the plain line it stands for.
std::string AsPlainLine(const nlohmann::json& object, const std::string& charset) {
  const std::string outcome = object.at("outcome").get<std::string>();
  const std::string path = PathOf(object);
  // A skip caused by a byte without a table entry has the byte and its position as numbers, so the
  // sentence of the plain report is put together here. Other skips, and failures, bring their
  // sentence in "reason".
  if (outcome == "skipped" && object.contains("byte")) {
    return "skipped: " + path + ": byte " + std::to_string(object.at("byte").get<int>()) +
           " at position " + std::to_string(object.at("position").get<std::uint64_t>()) +
           " has no entry in " + charset;
  }
  if (outcome == "skipped" || outcome == "failed") {
    return outcome + ": " + path + ": " + object.at("reason").get<std::string>();
  }
  // The JSON outcome is spelt with a hyphen and the plain line with a blank; the remaining
  // outcomes read the same in both.
  return (outcome == "would-convert" ? std::string("would convert") : outcome) + ": " + path;
}

// A folder with every outcome and names that the plain report quotes.
void MakeJsonSite(const std::string& root) {
  // a.html and the two oddly named pages at the top convert, b.html and the empty page in sub have
  // nothing to convert, d.html is skipped for its byte 0xFF, and r.html fails. JsonObjectsAsPinned
  // counts on these outcomes and on the exact sizes.
  MakeFolder(root + "/sub");
  WriteFile(root + "/a.html", "caf\xE9");
  WriteFile(root + "/b.html", "plain\r\n");
  WriteFile(root + "/d.html", "x\xE9y\xFFz");
  WriteFile(root + "/latin\xE9.html", "\xE8");
  WriteFile(root + "/ctl\x01\t\"\\.html", "\xE8\xE9");
  WriteFile(root + "/r.html", "\xE9");
  WriteFile(root + "/r.html.BAK", "");
  // The read-only backup already in the way is what makes r.html fail: the report is expected to
  // say that deleting it was denied.
  chmod((root + "/r.html.BAK").c_str(), 0444);
  WriteFile(root + "/sub/u\xC3\xA9.html", "");
}

// Runs the command on two equal sites, once with each kind of report, and rebuilds the plain
// report from the JSON objects. Two sites are needed because the first run converts the pages, so
// a second report on the same site would tell another story.
TEST_F(BatchOptionsTest, JsonSaysWhatThePlainReportSays) {
  const std::string plainSite = dir / "s1";
  const std::string jsonSite = dir / "s2";
  MakeJsonSite(plainSite);
  MakeJsonSite(jsonSite);
  // The real run comes before the dry run, so the dry run sees sites that are already converted.
  // The comparison still holds, as both sites went through the same first step.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"-n"}}) {
    std::vector<std::string> args = extra;
    args.push_back(plainSite);
    const CommandResult plain = RunTool(args);
    args.back() = jsonSite;
    args.push_back("--json");
    const CommandResult json = RunTool(args);
    EXPECT_EQ(json.status, plain.status);
    EXPECT_EQ(json.err, plain.err);

    std::vector<std::string> lines = Lines(json.out);
    ASSERT_GE(lines.size(), 2u) << json.out;
    const nlohmann::json summary = nlohmann::json::parse(lines.back())["summary"];
    lines.pop_back();
    std::string asPlain;
    for (const std::string& line : lines) {
      const nlohmann::json object = nlohmann::json::parse(line);
      EXPECT_EQ(object.at("charset"), "Test");
      asPlain += AsPlainLine(object, "Test") + "\n";
    }
    // The plain report quotes odd names; unquote by comparing against the raw names.
    std::string expected;
    // Puts the JSON site's folder in place of the plain site's, so that paths in the two reports
    // can be equal.
    for (const std::string& line : Lines(ReplaceAll(plain.out, plainSite, jsonSite))) {
      expected += line + "\n";
    }
    // The plain report puts such a name in quotes and writes the byte 0xE9 as its octal number
    // 351, while PathOf gives the raw byte. Each quoted name in the site therefore needs its own
    // replacement here.
    expected =
        ReplaceAll(expected, "\"" + jsonSite + "/latin\\351.html\"", jsonSite + "/latin\xE9.html");
    expected = ReplaceAll(expected, "\"" + jsonSite + "/ctl\\001\\t\\\"\\\\.html\"",
                          jsonSite + "/ctl\x01\t\"\\.html");
    const std::string plainSummary = Lines(expected).back();
    // Cuts off the summary line together with the LF after it, hence the extra 1; what remains are
    // the lines for files.
    expected.erase(expected.size() - plainSummary.size() - 1);
    EXPECT_EQ(asPlain, expected);
    // A dry run counts the pages it would convert under the same "converted" key; just the plain
    // wording differs.
    EXPECT_EQ(plainSummary, std::to_string(summary.at("converted").get<int>()) +
                                (extra.empty() ? " converted, " : " would convert, ") +
                                std::to_string(summary.at("unchanged").get<int>()) +
                                " unchanged, " + std::to_string(summary.at("skipped").get<int>()) +
                                " skipped, " + std::to_string(summary.at("failed").get<int>()) +
                                " failed");
    EXPECT_EQ(summary.at("format"), 2);
  }
}

TEST_F(BatchOptionsTest, JsonObjectsAsPinned) {
  const std::string site = dir / "s";
  MakeJsonSite(site);
  // Paths given as arguments are reported in their order, so the indexes below are fixed: 0 is
  // a.html, 1 the Latin-1 name, 2 d.html, 3 b.html, 4 r.html, 5 a file that does not exist, 6 the
  // name with control characters and 7 the summary.
  const CommandResult json =
      RunTool({site + "/a.html", site + "/latin\xE9.html", site + "/d.html", site + "/b.html",
               site + "/r.html", site + "/none", site + "/ctl\x01\t\"\\.html", "--json"});
  const std::vector<std::string> lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 8u) << json.out;
  auto object = [&](std::size_t i) { return nlohmann::ordered_json::parse(lines[i]); };
  // ordered_json keeps the keys as they came, so comparing the dumps pins their order too; parsing
  // the expected text first removes its layout blanks. The sizes: "caf" and one byte are 4 bytes
  // in, "caf" and the 8 characters of "&eacute;" are 11 out.
  EXPECT_EQ(object(0).dump(),
            nlohmann::ordered_json::parse(R"({"type": "file", "path": {"text": ")" + site +
                                          R"(/a.html"}, "outcome": "converted", "charset": "Test",
                                      "bytes_in": 4, "bytes_out": 11, "to": "entities",
                                      "markup": "html", "escaped": 0})")
                .dump());
  // Not UTF-8: the exact bytes in base64.
  EXPECT_FALSE(object(1).at("path").contains("text"));
  EXPECT_EQ(PathOf(object(1)), site + "/latin\xE9.html");
  EXPECT_EQ(object(1).at("bytes_out"), 8);
  EXPECT_EQ(object(2).at("outcome"), "skipped");
  EXPECT_EQ(object(2).at("byte"), 255);
  // The position counts from 1 in the converted text, not in the file: "x" is 1, "&eacute;" takes
  // 2 to 9, "y" is 10, so the byte 0xFF stands at 11. In the file itself it is the fourth byte.
  EXPECT_EQ(object(2).at("position"), 11);
  EXPECT_EQ(object(3).at("outcome"), "unchanged");
  EXPECT_EQ(object(3).at("bytes_in"), 7);
  EXPECT_EQ(object(4).at("outcome"), "failed");
  EXPECT_EQ(object(4).at("reason"), "Permission denied (delete " + site + "/r.html.BAK)");
  EXPECT_EQ(object(5).at("outcome"), "failed");
  // Taken from the standard library, so the expected wording is the platform's own.
  EXPECT_EQ(object(5).at("reason"),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
  // Control characters, '"' and '\' come back exactly; escaped, never raw, in the line.
  EXPECT_EQ(object(6).at("path").at("text"), site + "/ctl\x01\t\"\\.html");
  EXPECT_NE(lines[6].find(R"(/ctl\u0001\t\"\\.html")"), std::string::npos) << lines[6];
  EXPECT_EQ(object(7).dump(),
            R"({"type":"summary","summary":{"converted":3,"unchanged":1,"skipped":1,"failed":2,)"
            R"("format":2}})");
  // Status 1 means that the run took place but left files skipped or failed; 2 is kept for a
  // command line that was refused.
  EXPECT_EQ(json.status, 1);
}

// --- the status line

struct TerminalRun {
  std::string screen;  // what the terminal on standard error showed
  std::string out;     // standard output, a file
  // The exit code, or -1 when the command was ended by a signal or when the terminal or the pipe
  // could not be made.
  int status = -1;
  // Wall-clock time from the start of the command to its end, which bounds how often the status
  // line may have been drawn.
  double seconds = 0;
};

// Runs the command with standard error on a pseudo-terminal and standard output in a file;
// standard input gives `answers`, each once the question before it is on the terminal.
TerminalRun RunWithErrOnTerminal(const std::vector<std::string>& args, const std::string& outPath,
                                 const std::vector<std::string>& answers = {}) {
  std::vector<char*> argv;
  static const std::string program = VELTORIN_CONVERT_BINARY;
  // execv takes pointers to non-const char but does not change the text. The strings belong to
  // `program` and `args`, which outlive the call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int master = -1;
  int slave = -1;
  TerminalRun run;
  struct winsize size {};
  // StatusLineOnATerminalOnly relies on this width when it checks the length of the drawn lines.
  size.ws_col = 100;
  size.ws_row = 24;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty failed";
    return run;
  }
  int input[2];
  if (pipe(input) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit ends the child without running the test program's exit handlers or flushing its
    // buffers a second time. Status 126 tells of a failed setup and 127, below, of a command that
    // could not be started.
    if (out < 0 || dup2(out, 1) < 0 || dup2(input[0], 0) < 0 || dup2(slave, 2) < 0) _exit(126);
    // If the child kept a copy of the writing end, its standard input would never come to an end,
    // even after the parent closed its own.
    close(input[1]);
    close(master);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent gives up its copy of the terminal's slave side, as otherwise the read loop would
  // not see the end of the output when the command exits.
  close(slave);
  close(input[0]);
  // With no answers to give, standard input is at its end from the start.
  if (answers.empty()) close(input[1]);
  std::size_t answered = 0;
  std::size_t searchFrom = 0;
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    // Two minutes without output count as a hang. The child is killed, but the code after the loop
    // still waits for it, so no process is left behind.
    if (poll(&ready, 1, 120000) <= 0) {
      ADD_FAILURE() << "the command stopped answering";
      kill(child, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    // On Linux, reading the master fails with EIO once the slave side is closed everywhere, rather
    // than returning 0. Either result means that the command has ended, so neither is reported as
    // an error.
    if (got <= 0) break;
    run.screen.append(buffer, static_cast<std::size_t>(got));
    // Searches the whole screen collected so far, not the last buffer, so a question split between
    // two reads is found when its rest arrives. searchFrom moves past each question that was
    // answered, so none gets two answers.
    for (std::size_t at; answered < answers.size() &&
                         (at = run.screen.find("[y/N] ", searchFrom)) != std::string::npos;) {
      searchFrom = at + 1;
      // Long enough a wait for the status line to be due again once the file is done.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const std::string line = answers[answered++] + "\n";
      EXPECT_EQ(write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
      // Closing after the last answer makes a question too many meet the end of input instead of
      // waiting for ever.
      if (answered == answers.size()) close(input[1]);
    }
  }
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(outPath);
  return run;
}

TEST_F(BatchOptionsTest, StatusLineOnATerminalOnly) {
  const std::string tree = dir / "tree";
  // Enough files for the run to last several redraws.
  for (int i = 0; i < 3000; ++i) {
    const std::string sub = tree + "/folder" + std::to_string(i / 500);
    if (i % 500 == 0) MakeFolder(sub);
    WriteFile(sub + "/p" + std::to_string(i) + ".html", std::string(2000, 'a') + "\xE9");
  }
  // RunWithErrOnTerminal adds no arguments of its own, so the charset folder and the table are
  // named here.
  const std::vector<std::string> base = {"--charset-dir", charsets, "-c", "Test", "-j", "1",
                                         "--no-backup"};
  std::vector<std::string> args = base;
  args.push_back(tree);
  const TerminalRun run = RunWithErrOnTerminal(args, dir / "out");
  EXPECT_EQ(run.status, 0);
  // One line for each of the 3000 files and the summary.
  EXPECT_EQ(Lines(run.out).size(), 3001u);
  EXPECT_EQ(run.out.find('\033'), std::string::npos) << "status text in standard output";
  EXPECT_NE(run.out.find("3000 converted, 0 unchanged"), std::string::npos);
  // Each drawing starts by erasing the line; the last erases it for good.
  std::size_t draws = 0;
  for (std::size_t at = 0; (at = run.screen.find("\r\033[K", at)) != std::string::npos; ++at) {
    ++draws;
  }
  ASSERT_GE(draws, 2u) << "in " << run.seconds << " s:\n" << run.screen;
  // At most ten drawings a second, with two more allowed for the ends of the run: a run of half a
  // second may show 5 + 2 = 7. The limit comes from the measured time, so a slow machine does not
  // break the test.
  EXPECT_LE(draws, static_cast<std::size_t>(run.seconds * 10) + 2) << run.seconds << " s";
  // The erasing sequence is four characters: CR, ESC, '[' and 'K'. The check for two drawings
  // above stops the test on a shorter screen, so the subtraction cannot wrap below zero.
  EXPECT_EQ(run.screen.substr(run.screen.size() - 4), "\r\033[K");
  EXPECT_NE(run.screen.find(" of "), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find(" files, "), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find(" MB/s, "), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find(" converted, 0 skipped, 0 failed: "), std::string::npos);
  EXPECT_NE(run.screen.find("/folder"), std::string::npos) << run.screen;
  // No line longer than the terminal, so none wraps.
  for (std::size_t at = 0; (at = run.screen.find("\r\033[K", at)) != std::string::npos;) {
    at += 4;
    const std::size_t end = run.screen.find('\r', at);
    // Measures from the end of one erasing sequence to the next CR, or to the end of the screen.
    // The length must stay below the terminal's 100 columns, so 99 is the longest line allowed.
    EXPECT_LT((end == std::string::npos ? run.screen.size() : end) - at, 100u);
  }

  // Off on request, and off by default where standard error is no terminal.
  args = base;
  args.insert(args.end(), {"--no-progress", tree});
  // The report goes to the file, so with the status line switched off the terminal must stay
  // entirely empty.
  EXPECT_EQ(RunWithErrOnTerminal(args, dir / "out").screen, "");
  CommandResult inProcess = RunToolBare({"--charset-dir", charsets, "-c", "Test", tree});
  EXPECT_EQ(inProcess.err, "");
}

// Questions on the same terminal: the status line steps aside for each, and is drawn again once
// the answer's file is done.
TEST_F(BatchOptionsTest, StatusLineStepsAsideForQuestions) {
  const std::string folder = dir / "ask";
  MakeFolder(folder);
  // The byte 0xFF has no entry in the table, so under "-u ask" each of the four pages raises one
  // question.
  for (int i = 0; i < 4; ++i) WriteFile(folder + "/p" + std::to_string(i) + ".html", "a\xFF");
  const TerminalRun run = RunWithErrOnTerminal(
      {"--charset-dir", charsets, "-c", "Test", "-u", "ask", "--progress", folder}, dir / "out",
      {"n", "y", "n", "y"});
  // Two questions are answered with "n", and those skipped pages alone are enough for status 1.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("2 converted, 0 unchanged, 2 skipped, 0 failed\n"), std::string::npos)
      << run.out;
  std::size_t questions = 0;
  for (std::size_t at = 0; (at = run.screen.find("Unknown character", at)) != std::string::npos;
       ++at) {
    ++questions;
    // Right before the question: nothing, or the status line and its erasing.
    if (at > 0) {
      // Finds the last erasing sequence before the question. It must end exactly where the
      // question begins, so its start is four characters earlier; a greater distance would mean
      // that status text is still on the line.
      const std::size_t drawn = run.screen.rfind("\r\033[K", at);
      ASSERT_NE(drawn, std::string::npos) << run.screen;
      EXPECT_EQ(drawn + 4, at) << "the question shares a line with the status line:\n"
                               << run.screen;
    }
  }
  EXPECT_EQ(questions, 4u);
  EXPECT_NE(run.screen.find(" of 4 files, "), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.substr(run.screen.size() - 4), "\r\033[K");
}

// --- restore

struct RestoreCase {
  const char* name;
  std::vector<std::string> convertArgs;  // empty: not converted
  // Changes the page after the conversion and before the restore; an empty function leaves it
  // alone.
  std::function<void(const std::string& file)> between;
  std::vector<std::string> restoreArgs;
  const char* charset;
  std::string lines;  // F: the file
  // The page after the restore, where empty means that it must be just as it was before the
  // restore, edits included.
  std::string content;
  // Whether the backup must still be there; it has no effect in a row that never had one.
  bool backupLeft;
  // The outcome of a second, dry run after the restore; empty leaves that run out. A restored page
  // gives "unchanged" here, because its backup has been used up, while the dry_run row still gives
  // "would-restore".
  std::string jsonOutcome;
};
void PrintTo(const RestoreCase& row, std::ostream* os) {
  *os << row.name;
}

class RestoreTest : public CliTestBase, public testing::TestWithParam<RestoreCase> {
 protected:
  // A second table that turns byte 233 into "&#233;", where Test gives "&eacute;". The same backup
  // converted with it differs from the page, which is what the other_table row needs for its
  // refusal.
  RestoreTest() { WriteFile(charsets + "/Other", "233\t&#233;\n"); }
};

TEST_P(RestoreTest, PutsTheBackupBackOnlyOverItsConversion) {
  const RestoreCase& row = GetParam();
  const std::string folder = dir / "site";
  MakeFolder(folder);
  const std::string file = folder + "/page.html";
  // Holds one byte with a table entry and one without, so the rows that convert pass "-u convert";
  // otherwise the page would be skipped and there would be no backup to put back.
  const std::string original = "caf\xE9 \xFF\n";
  WriteFile(file, original);
  // Compared again after a restore, which must bring back these permission bits along with the
  // content.
  chmod(file.c_str(), 0640);
  if (!row.convertArgs.empty()) {
    std::vector<std::string> args = row.convertArgs;
    args.push_back(folder);
    ASSERT_EQ(RunTool(args).status, 0);
  }
  if (row.between) row.between(file);
  // Read after `between` has run, so a refused restore is held to keeping the edited page and not
  // the converted one.
  const std::string before = ReadFile(file);
  const bool hadBackup = Exists(file + ".BAK");

  std::vector<std::string> args = row.restoreArgs;
  args.insert(args.begin(), "--restore");
  args.push_back(folder);
  // The pieces put in front end up as the charset folder, the table, --restore, the row's own
  // options and then the folder. RunToolBare is used because the row chooses the table.
  args.insert(args.begin(), {"--charset-dir", charsets, "-c", row.charset});
  CommandResult result = RunToolBare(args);
  EXPECT_EQ(ReplaceAll(result.out, file, "F"), row.lines);
  EXPECT_EQ(ReadFile(file), row.content.empty() ? before : row.content);
  EXPECT_EQ(Exists(file + ".BAK"), row.backupLeft && hadBackup);
  // Only rows that expect the original back check the mode; in the others the page was not
  // restored.
  if (row.content == original) {
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
  }

  // The same as JSON, on a fresh copy of the state: a dry run changes nothing.
  if (!row.jsonOutcome.empty()) {
    args.insert(args.begin(), "--json");
    args.insert(args.begin(), "-n");
    // This run starts from what the restore above left in the folder, and -n must leave the page
    // as it is.
    const std::string state = ReadFile(file);
    result = RunToolBare(args);
    const auto objects = Lines(result.out);
    // One object for the page and one for the summary: a backup beside the page gets no line of
    // its own.
    ASSERT_EQ(objects.size(), 2u) << result.out;
    EXPECT_EQ(nlohmann::json::parse(objects[0]).at("outcome"), row.jsonOutcome) << objects[0];
    EXPECT_EQ(ReadFile(file), state);
  }
}

// Replacing the page's path with F leaves the suffix standing, so its backup reads F.BAK in the
// expected lines. In the edited, truncated and other_table rows the page is not what the backup
// converts to, so the restore must fail and leave both files in place.
INSTANTIATE_TEST_SUITE_P(
    Restore, RestoreTest,
    testing::Values(
        RestoreCase{"converted",
                    {"-u", "convert"},
                    {},
                    {},
                    "Test",
                    "restored: F\n1 restored, 0 unchanged, 0 skipped, 0 failed\n",
                    "caf\xE9 \xFF\n",
                    false,
                    "unchanged"},
        RestoreCase{
            "edited_since",
            {"-u", "convert"},
            [](const std::string& file) { WriteFile(file, ReadFile(file) + "edited"); },
            {},
            "Test",
            "failed: F: not the conversion of F.BAK with Test (--to entities --markup html)\n"
            "0 restored, 0 unchanged, 0 skipped, 1 failed\n",
            "",
            true,
            "failed"},
        RestoreCase{
            "truncated_since",
            {"-u", "convert"},
            [](const std::string& file) { WriteFile(file, ReadFile(file).substr(0, 5)); },
            {},
            "Test",
            "failed: F: not the conversion of F.BAK with Test (--to entities --markup html)\n"
            "0 restored, 0 unchanged, 0 skipped, 1 failed\n",
            "",
            true,
            {}},
        RestoreCase{"no_backup",
                    {},
                    {},
                    {},
                    "Test",
                    "unchanged: F\n0 restored, 1 unchanged, 0 skipped, 0 failed\n",
                    "",
                    true,
                    "unchanged"},
        RestoreCase{"dry_run",
                    {"-u", "convert"},
                    {},
                    {"--dry-run"},
                    "Test",
                    "would restore: F\n1 would restore, 0 unchanged, 0 skipped, 0 failed\n",
                    "",
                    true,
                    "would-restore"},
        // The table of the restore must be the one that converted.
        RestoreCase{
            "other_table",
            {"-u", "convert"},
            {},
            {},
            "Other",
            "failed: F: not the conversion of F.BAK with Other (--to entities --markup html)\n"
            "0 restored, 0 unchanged, 0 skipped, 1 failed\n",
            "",
            true,
            {}},
        RestoreCase{"quiet",
                    {"-u", "convert"},
                    {},
                    {"-q"},
                    "Test",
                    "1 restored, 0 unchanged, 0 skipped, 0 failed\n",
                    "caf\xE9 \xFF\n",
                    false,
                    {}}),
    [](const testing::TestParamInfo<RestoreCase>& info) { return info.param.name; });

// Shards of a list, each restoring its own files: together every file once.
TEST_F(BatchOptionsTest, RestoreWorksOverListsAndShards) {
  const std::string tree = dir / "tree";
  MakeFolder(tree);
  std::string list;
  for (int i = 0; i < 20; ++i) {
    const std::string path = tree + "/p" + std::to_string(i) + ".html";
    // Each page ends in its own number, so a page restored from another one's backup would show.
    WriteFile(path, "\xE9" + std::to_string(i));
    // Adds the NUL as a single character; a string literal "\0" would add nothing, and the names
    // would run together.
    list += path + '\0';
  }
  ASSERT_EQ(RunTool({tree}).status, 0);
  WriteFile(dir / "list", list);
  std::set<std::string> restored;
  for (const char* shard : {"1/2", "2/2"}) {
    // Both shards read the same full list, and each must pick out its own part.
    const CommandResult result =
        RunTool({"--restore", "--shard", shard, "-0", "--files-from", dir / "list"});
    for (const std::string& line : Lines(result.out)) {
      // Passes over the summary line. A failed insert below means that both shards restored the
      // same file.
      if (line.rfind("restored: ", 0) == 0) {
        EXPECT_TRUE(restored.insert(line).second) << line;
      }
    }
  }
  EXPECT_EQ(restored.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    const std::string path = tree + "/p" + std::to_string(i) + ".html";
    EXPECT_EQ(ReadFile(path), "\xE9" + std::to_string(i));
    EXPECT_FALSE(Exists(path + ".BAK"));
  }
}

// --- the documents

class DocsRun : public CliTestBase {
 public:
  using CliTestBase::RunToolBare;
};

// --help and the manual page's OPTIONS name the same options, each way round.
TEST(DocumentsTest, HelpAndManualNameTheSameOptions) {
  // A plain TEST has no fixture object, so the command is run through the static function that
  // DocsRun makes public.
  const CommandResult help = DocsRun::RunToolBare({"--help"});
  std::set<std::string> options;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    // "  -c,--charset TEXT=CP1252": every name before the first blank.
    std::string names = line.substr(2, line.find(' ', 2) - 2);
    // For the line in the comment above, `names` is "-c,--charset", which the loop below splits at
    // the comma into two options. Anything from a '{' on is not part of a name. On a line without
    // a further blank, find returns npos, and npos - 2 is still large enough for substr to take
    // the rest.
    names = names.substr(0, names.find('{'));
    std::istringstream parts(names);
    for (std::string name; std::getline(parts, name, ',');) options.insert(name);
  }
  // A lower bound that catches a changed help layout: if the parser above recognised few lines,
  // the comparison would say little.
  EXPECT_GE(options.size(), 30u) << help.out;

  // Each entry of OPTIONS is ".TP", then its tag: ".BR \-c ", " \-\-charset " \fINAME\fR"".
  std::string manual = ReadFile(VELTORIN_SOURCE_DIR "/cli/veltorin-convert.1");
  // The manual's source writes a hyphen in an option as "\-"; turned into "-", the names can be
  // compared with those of --help.
  manual = ReplaceAll(manual, "\\-", "-");
  std::set<std::string> listed;
  std::istringstream page(manual);
  bool inOptions = false;
  bool tag = false;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind(".SH", 0) == 0) inOptions = line == ".SH OPTIONS";
    if (!inOptions) continue;
    // True only for the line right after ".TP", since `tag` is set at the end of each round.
    // Option names mentioned in the descriptions are therefore not taken for entries.
    if (tag) {
      std::string word;
      // The blank added at the end closes the last word of the line. From ".BR -c ", " --charset
      // ..." the words -c and --charset are kept, while ".BR" and the argument's name do not start
      // with a hyphen.
      for (const char c : line + ' ') {
        if (c == ' ' || c == '"' || c == ',') {
          // A hyphen standing alone is not an option name, hence the length check.
          if (word.size() > 1 && word[0] == '-') listed.insert(word);
          word.clear();
        } else {
          word += c;
        }
      }
    }
    tag = line == ".TP";
  }
  for (const std::string& option : options) {
    EXPECT_TRUE(listed.contains(option)) << option << " is not in the manual page's OPTIONS";
  }
  for (const std::string& option : listed) {
    EXPECT_TRUE(options.contains(option)) << option << " is in the manual page but not in --help";
  }
}

}  // namespace
}  // namespace veltorin
