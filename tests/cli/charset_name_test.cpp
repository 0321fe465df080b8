// The names -c takes: a table's own name, the same in other letters' case, a label browsers use.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/charset_name.hpp"
#include "cli_fixture.hpp"

namespace veltorin {
namespace {

using test::CliTestBase;
using test::CommandResult;
using test::ReadFile;
using test::WriteFile;

const std::vector<std::string> kTables = {"CP1250", "CP1251",     "CP1252", "CP1253",
                                          "CP866",  "ISO-8859-1", "KOI8-R", "MacRoman",
                                          "cp437",  "ISO-8859-15"};

struct NameCase {
  const char* given;
  std::vector<std::string> tables;
  std::optional<std::string> table;
};

TEST(CharsetNameTest, FindsTheTableANameMeans) {
  const std::vector<NameCase> rows = {
      {"CP1252", kTables, "CP1252"},
      {"cp1252", kTables, "CP1252"},
      {"macroman", kTables, "MacRoman"},
      {"CP437", kTables, "cp437"},
      {"latin1", kTables, "CP1252"},
      {"LATIN1", kTables, "CP1252"},
      {"us-ascii", kTables, "CP1252"},
      {"windows-1251", kTables, "CP1251"},
      {"ibm866", kTables, "CP866"},
      {"koi8_r", kTables, "KOI8-R"},
      {"x-mac-roman", kTables, "MacRoman"},
      // A table of the name itself comes before the label's.
      {"iso-8859-1", kTables, "ISO-8859-1"},
      {"iso_8859-1", kTables, "CP1252"},
      // The label's table in other case.
      {"windows-1252", {"cp1252"}, "cp1252"},
      // A label whose table is not in the folder, a label of no table, no label.
      {"windows-1254", kTables, std::nullopt},
      {"utf-8", kTables, std::nullopt},
      {"x-mac-cyrillic", kTables, std::nullopt},
      {"CP1252x", kTables, std::nullopt},
      {"", kTables, std::nullopt},
      // Two tables differ only in case: one of them by its exact name, else neither.
      {"cp1252", {"CP1252", "cp1252"}, "cp1252"},
      {"Cp1252", {"CP1252", "cp1252"}, std::nullopt},
      {"latin1", {"CP1252", "cp1252"}, "CP1252"},
  };
  for (const NameCase& row : rows) {
    EXPECT_EQ(TableNamed(row.given, row.tables), row.table) << row.given;
  }
}

TEST(CharsetNameTest, NearestNamesAreFewAndNearFirst) {
  struct Row {
    const char* given;
    std::vector<std::string> nearest;
  };
  const std::vector<Row> rows = {
      // A label one edit away comes first; then those two away, in the folder's order, three
      // at most.
      {"windows1251", {"CP1251", "CP1250", "CP1252"}},
      {"CP125", {"CP1250", "CP1251", "CP1252"}},
      {"latin-1", {"CP1252"}},
      {"KOI8R", {"KOI8-R"}},
      {"mac-roman", {"MacRoman"}},
      // As near to a table's name as to another's label: the table's first.
      {"ISO-8859-51", {"ISO-8859-1", "CP1252", "ISO-8859-15"}},
      {"Zzzzzz", {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(NearestTables(row.given, kTables), row.nearest) << row.given;
  }
}

// The run converts with the table the name means and reports the table's own name.
class CharsetNameRunTest : public CliTestBase, public testing::Test {
 protected:
  CharsetNameRunTest() {
    WriteFile(charsets + "/CP1252", "233\tcp\n");
    WriteFile(charsets + "/ISO-8859-1", "233\tiso\n");
  }
};

TEST_F(CharsetNameRunTest, ConvertsWithTheTableNamedAndSaysItsName) {
  struct Row {
    const char* given;
    const char* table;
    const char* text;
  };
  const std::vector<Row> rows = {
      {"test", "Test", "&eacute;"},     {"TEST", "Test", "&eacute;"},
      {"latin1", "CP1252", "cp"},       {"iso-8859-1", "ISO-8859-1", "iso"},
      {"Windows-1252", "CP1252", "cp"},
  };
  const std::string file = dir / "page.html";
  for (const Row& row : rows) {
    WriteFile(file, "\xFF\xE9");
    CommandResult plain =
        RunToolBare({"--charset-dir", charsets, "-c", row.given, "-u", "skip", file});
    EXPECT_EQ(plain.out, "skipped: " + file + ": byte 255 at position 1 has no entry in " +
                             row.table + "\n0 converted, 0 unchanged, 1 skipped, 0 failed\n")
        << row.given;
    CommandResult json = RunToolBare({"--charset-dir", charsets, "-c", row.given, "-u", "convert",
                                      "--no-backup", "--json", file});
    EXPECT_EQ(json.status, 0) << row.given << json.err;
    const auto line = nlohmann::json::parse(json.out.substr(0, json.out.find('\n')));
    EXPECT_EQ(line["charset"], row.table) << row.given;
    EXPECT_EQ(ReadFile(file), std::string("&#xFF;") + row.text) << row.given;
  }
}

}  // namespace
}  // namespace veltorin
