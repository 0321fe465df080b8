// The batch command choosing a table for each file: -c auto converts with it, --detect only
// reports it, both from the shipped tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/batch_file_system.hpp"
#include "cli_fixture.hpp"

namespace veltorin {
namespace {

using test::CliTestBase;
using test::CommandResult;
using test::ReadFile;
using test::WriteFile;

struct AutoCase {
  const char* name;
  std::string bytes;
  const char* detected;   // what --detect prints after the path (a prefix for an unsure file)
  const char* line;       // the start of -c auto's line, with P for the path
  const char* how;        // the JSON report's "how"
  std::string converted;  // the file after -c auto ("" for unchanged)
  const char* charset;    // the JSON report's "charset" (nullptr: null; "" not checked)
};
void PrintTo(const AutoCase& c, std::ostream* os) {
  *os << c.name;
}

// The shipped tables, beside the built command.
std::string ShippedTables() {
  return FolderOf(VELTORIN_CONVERT_BINARY) + "/charset";
}

class AutoCharsetRun : public CliTestBase, public testing::Test {
 protected:
  CommandResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--charset-dir", ShippedTables()});
    return RunToolBare(args);
  }
};

class AutoCharsetTest : public AutoCharsetRun, public testing::WithParamInterface<AutoCase> {};

TEST_P(AutoCharsetTest, ChoosesReportsAndConvertsByTheVerdict) {
  const AutoCase& c = GetParam();
  const std::string page = dir / "page.html";
  WriteFile(page, c.bytes);

  const CommandResult detected = Run({"--detect", page});
  EXPECT_EQ(detected.out.rfind("detected: " + page + ": " + c.detected, 0), 0u) << detected.out;
  EXPECT_EQ(ReadFile(page), c.bytes) << "--detect converts nothing";

  const CommandResult json = Run({"--detect", "--json", page});
  const nlohmann::json object = nlohmann::json::parse(json.out.substr(0, json.out.find('\n')));
  EXPECT_EQ(object.at("how"), c.how);
  if (c.charset == nullptr) {
    EXPECT_TRUE(object.at("charset").is_null()) << object;
  } else if (*c.charset != '\0') {
    EXPECT_EQ(object.at("charset"), c.charset);
  }
  EXPECT_TRUE(object.at("confidence").is_number());
  EXPECT_FALSE(object.contains("outcome"));
  EXPECT_EQ(json.out.rfind(R"({"type":"file",)", 0), 0u) << json.out;
  if (object.at("how") == "unsure") {
    // As the plain line shows it: "NAME (unsure N%)".
    const std::string shown =
        test::ReplaceAll(test::Lines(detected.out).at(0), "detected: " + page + ": ", "");
    const std::string guess = shown.substr(0, shown.find(" (unsure "));
    EXPECT_EQ(object.at("best_guess"),
              guess == "unknown" ? nlohmann::json() : nlohmann::json(guess))
        << object;
    EXPECT_EQ(shown.substr(guess.size()),
              " (unsure " + std::to_string(object.at("confidence").get<int>()) + "%)");
  } else {
    EXPECT_FALSE(object.contains("best_guess")) << object;
  }

  const CommandResult converted = Run({"-c", "auto", "--json", "--dry-run", page});
  const nlohmann::json line =
      nlohmann::json::parse(converted.out.substr(0, converted.out.find('\n')));
  EXPECT_EQ(line.at("how"), c.how);
  EXPECT_EQ(line.contains("best_guess"), object.contains("best_guess")) << line;
  if (line.at("outcome") == "unchanged" && c.how == std::string("utf-8")) {
    EXPECT_EQ(line.at("reason"), "utf-8");
  }
  const CommandResult plain = Run({"-c", "auto", "-u", "convert", page});
  const std::string expected = test::ReplaceAll(c.line, "P", page);
  EXPECT_EQ(plain.out.rfind(expected, 0), 0u) << plain.out;
  EXPECT_EQ(ReadFile(page), c.converted.empty() ? c.bytes : c.converted);
  // --detect counts a file as skipped where -c auto skips it.
  EXPECT_EQ(detected.status, plain.status) << detected.out;
}

// A few of each kind that is not 8-bit text; tests/detect has them all.
std::string RandomBytes(std::uint32_t seed, std::size_t size) {
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  return out;
}
// Latin-1 text as UTF-16LE, with its byte order mark.
std::string Utf16Le(std::string_view latin1) {
  std::string out = "\xFF\xFE";
  for (const char c : latin1) out += {c, '\0'};
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, AutoCharsetTest,
    testing::Values(
        AutoCase{"ascii", "plain text\n", "ASCII (ascii)", "unchanged: P\n", "ascii", "", "ASCII"},
        AutoCase{"utf8", "caf\xC3\xA9\n", "UTF-8 (utf-8)", "unchanged: P\n", "utf-8", "", "UTF-8"},
        AutoCase{"label", "<meta charset=\"koi8-u\">\xF0\xD2\xC9\xD7\xA6\xD4", "KOI8-U (declared)",
                 "converted: P\n", "declared",
                 "<meta charset=\"koi8-u\">&#1055;&#1088;&#1080;&#1074;&#1110;&#1090;", "KOI8-U"},
        // Behind a long comment, where the prescan does not reach.
        AutoCase{"late_label",
                 "<!--" + std::string(1100, '-') +
                     "--><meta charset=\"koi8-u\">\xF0\xD2\xC9\xD7\xA6\xD4",
                 "KOI8-U (declared late)", "converted: P\n", "declared-late",
                 "<!--" + std::string(1100, '-') +
                     "--><meta charset=\"koi8-u\">&#1055;&#1088;&#1080;&#1074;&#1110;&#1090;",
                 "KOI8-U"},
        AutoCase{"too_little_evidence", "\xE9", "", "skipped: P: charset not detected (best guess ",
                 "unsure", "", ""},
        AutoCase{"utf16", Utf16Le("<p>caf\xE9</p>\n"), "UTF-16LE (utf-16)\n",
                 "skipped: P: not 8-bit text (UTF-16)\n", "utf-16", "", "UTF-16LE"},
        AutoCase{"utf32", std::string("\0\0\0c\0\0\0\xE9\0\0\0\n", 12), "UTF-32BE (utf-32)\n",
                 "skipped: P: not 8-bit text (UTF-32)\n", "utf-32", "", "UTF-32BE"},
        AutoCase{"gzip", std::string("\x1F\x8B\x08\x00", 4) + RandomBytes(1, 300),
                 "gzip (binary)\n", "skipped: P: not 8-bit text (binary)\n", "binary", "", nullptr},
        AutoCase{"random_bytes", RandomBytes(2, 5000), "unknown (binary)\n",
                 "skipped: P: not 8-bit text (binary)\n", "binary", "", nullptr},
        AutoCase{"mixed", "<p>caf\xC3\xA9 na\xC3\xAFve \xE9t\xE9</p>",
                 "UTF-8 (mixed, 2 stray bytes)\n",
                 "skipped: P: mixed UTF-8 and 8-bit bytes (2 stray bytes)\n", "mixed", "", "UTF-8"},
        AutoCase{"mixed_one_stray_byte",
                 "<meta charset=\"utf-8\"><p>caf\xC3\xA9 C\x92"
                 "est</p>",
                 "UTF-8 (mixed, 1 stray byte)\n",
                 "skipped: P: mixed UTF-8 and 8-bit bytes (1 stray byte)\n", "mixed", "", "UTF-8"},
        AutoCase{"utf8_cut_inside_a_character", "<p>caf\xC3\xA9 \xE2\x80", "UTF-8 (utf-8)\n",
                 "unchanged: P\n", "utf-8", "", "UTF-8"}),
    [](const testing::TestParamInfo<AutoCase>& info) { return std::string(info.param.name); });

// A file that cannot be judged is a verdict too: no charset, "how" failed and the reason.
TEST_F(AutoCharsetRun, DetectReportsFailuresAsVerdicts) {
  const std::string page = dir / "p.html";
  WriteFile(page, "caf\xE9");
  const std::string missing = dir / "missing.html";
  const CommandResult run = Run({"--detect", "--json", page, missing});
  const std::vector<std::string> lines = test::Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  const auto failed = nlohmann::ordered_json::parse(lines[1]);
  EXPECT_EQ(failed.dump(), nlohmann::ordered_json({{"type", "file"},
                                                   {"path", {{"text", missing}}},
                                                   {"charset", nullptr},
                                                   {"how", "failed"},
                                                   {"reason", "No such file or directory"}})
                               .dump());
  EXPECT_EQ(nlohmann::json::parse(lines[2]).at("summary").at("failed"), 1);
  EXPECT_EQ(run.status, 1);
}

// How a run read each file: the times it was opened for reading, its reads, the bytes they gave.
struct Reading {
  int opened = 0;
  int reads = 0;
  std::uint64_t bytes = 0;
  bool operator==(const Reading&) const = default;
};
void PrintTo(const Reading& r, std::ostream* os) {
  *os << "{opened " << r.opened << ", reads " << r.reads << ", bytes " << r.bytes << "}";
}

class CountingFileSystem final : public BatchFileSystem {
 public:
  CountingFileSystem(std::map<std::string, Reading>& readings, ScratchRegistry& registry,
                     const RunStop& stop)
      : BatchFileSystem(registry, stop, true), readings_(readings) {}

  FileHandle OpenForReading(const Place& place) override {
    FileHandle file = BatchFileSystem::OpenForReading(place);
    const std::lock_guard lock(mutex_);
    ++readings_[place.path()].opened;
    return file;
  }
  std::size_t Read(const FileHandle& file, const std::string& path, char* buffer,
                   std::size_t size) override {
    const std::size_t got = BatchFileSystem::Read(file, path, buffer, size);
    const std::lock_guard lock(mutex_);
    Reading& reading = readings_[path];
    ++reading.reads;
    reading.bytes += got;
    return got;
  }

 private:
  std::map<std::string, Reading>& readings_;
  std::mutex mutex_;
};

// The verdict comes from the bytes the conversion reads: -c auto reads each file once, in as many
// reads as a run with the table named, whatever the verdict.
TEST_F(AutoCharsetRun, ReadsEachFileOnceForItsVerdictAndItsConversion) {
  const std::string site = dir / "site";
  std::filesystem::create_directories(site);
  std::string large = "<meta charset=\"windows-1252\"><p>";
  while (large.size() < (std::size_t{3} << 20)) large += "caf\xE9 cr\xE8me \xE0 la cr\xE8me, ";
  const std::map<std::string, std::string> files = {
      {"labelled.html", "<meta charset=\"windows-1252\"><p>caf\xE9 cr\xE8me</p>"},
      {"letters.html", "<p>\xcf\xf0\xe8\xe2\xe5\xf2, \xea\xe0\xea \xe4\xe5\xeb\xe0?</p>"},
      {"large.html", large},
      {"empty.html", ""},
      {"ascii.html", "<p>plain</p>"},
      {"utf8.html", "<p>caf\xC3\xA9</p>"},
      {"binary.html", RandomBytes(3, 4000)},
  };
  auto run = [&](const std::string& charset) {
    for (const auto& [name, bytes] : files) WriteFile(site + "/" + name, bytes);
    std::map<std::string, Reading> readings;
    const CommandResult result = RunToolBare(
        {"--charset-dir", ShippedTables(), "-c", charset, "-u", "convert", "--no-backup", site}, "",
        false, [&readings](ScratchRegistry& registry, const RunStop& stop) {
          return std::make_unique<CountingFileSystem>(readings, registry, stop);
        });
    EXPECT_NE(result.status, 2) << result.err;
    return readings;
  };
  const std::map<std::string, Reading> chosen = run("auto");
  const std::map<std::string, Reading> named = run("CP1252");
  for (const auto& [name, bytes] : files) {
    const std::string path = site + "/" + name;
    ASSERT_TRUE(chosen.contains(path)) << path;
    EXPECT_EQ(chosen.at(path).opened, 1) << path;
    EXPECT_EQ(chosen.at(path).bytes, bytes.size()) << path;
    EXPECT_LE(chosen.at(path).reads, named.at(path).reads) << path;
  }
  // A small file both convert (or find nothing in) they read alike.
  for (const char* name : {"labelled.html", "ascii.html", "empty.html"}) {
    const std::string path = site + "/" + name;
    EXPECT_EQ(chosen.at(path), named.at(path)) << path;
  }
}

// `auto` is a name the command keeps for itself, even where a table of that name exists.
TEST_F(AutoCharsetRun, AutoIsReservedAndRestoreRefusesIt) {
  WriteFile(charsets + "/auto", "233\tnever\n");
  WriteFile(charsets + "/CP1252", ReadFile(ShippedTables() + "/CP1252"));
  const std::string page = dir / "p.html";
  WriteFile(page, "<meta charset=\"windows-1252\">caf\xE9");
  const CommandResult run = RunToolBare({"--charset-dir", charsets, "-c", "auto", page});
  EXPECT_EQ(run.out, "converted: " + page + "\n1 converted, 0 unchanged, 0 skipped, 0 failed\n");
  EXPECT_EQ(ReadFile(page), "<meta charset=\"windows-1252\">caf&eacute;");
  const CommandResult restore = RunTool({"-c", "auto", "--restore", page});
  EXPECT_EQ(restore.status, 2);
}

}  // namespace
}  // namespace veltorin
