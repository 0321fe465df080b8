/*
 * Tests loading a charset file into the entity table and filling the list of charsets from a
 * folder. The tests write their files to a temporary folder, point a scripted window at it and
 * call the procedure directly, then read back the window's table, list, selection and boxes. A
 * load that succeeds shows no box, while a failed one returns kFalse and shows one box, which
 * needs an answer queued beforehand.
 */
#include <gtest/gtest.h>

#include <map>

#include "fs/fs.hpp"
#include "support/scripted_window.hpp"
#include "support/temp_dir.hpp"
#include "window/procedures.hpp"

namespace veltorin {
namespace {

using test::ScriptedWindow;
using test::TempDir;

// Keys the table lacks are left out, so a missing entry shows as a difference in the maps. Entries
// beyond `keys` aren't seen here; the caller has to compare the count.
std::map<std::string, std::string> Entries(const EntityTable& table,
                                           const std::vector<std::string>& keys) {
  std::map<std::string, std::string> present;
  for (const auto& key : keys) {
    if (table.Exists(key)) present[key] = table.Item(key);
  }
  return present;
}

struct LoadCase {
  const char* name;
  std::string content;
  std::map<std::string, std::string> expected;  // every entry the table must hold
};

class CharsetLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(CharsetLoad, HoldsExactlyTheEntryLines) {
  const LoadCase& c = GetParam();
  TempDir dir;
  test::WriteFile(dir / "T", c.content);
  ScriptedWindow window;
  window.charsetFolder = dir.path();
  window.charsetItems = {"T"};
  window.selectedIndex = 0;
  // An entry from before the load: it must be gone afterwards, which the count below shows, since
  // `Entries` is asked about the expected keys alone.
  ASSERT_TRUE(window.entities.Add("stale", "x"));

  EXPECT_EQ(f_LoadCharset(window), kTrue);
  EXPECT_TRUE(window.boxes.empty());
  std::vector<std::string> keys;
  for (const auto& [key, value] : c.expected) keys.push_back(key);
  EXPECT_EQ(Entries(window.entities, keys), c.expected);
  EXPECT_EQ(window.entities.Count(), c.expected.size());
}

// A line is split at its first tab, and one without a tab gives no entry: "233\ta\tb\t" has the
// key 233 and the value "a\tb\t". Keys are kept as text, so "233 " and " 233" are two entries.
INSTANTIATE_TEST_SUITE_P(
    Format, CharsetLoad,
    testing::Values(LoadCase{"Empty", "", {}},
                    LoadCase{"NoTabAnywhere", "233 &eacute;\n\nplain words\n", {}},
                    LoadCase{"CrLfAndLfLineEnds",
                             "233\t&eacute;\r\n128\t&euro;\n",
                             {{"233", "&eacute;"}, {"128", "&euro;"}}},
                    LoadCase{"LastLineWithoutLineEnd", "233\t&eacute;", {{"233", "&eacute;"}}},
                    LoadCase{"TabEndsLine", "233\t\n", {{"233", ""}}},
                    LoadCase{"TabStartsLine", "\tvalue\n", {{"", "value"}}},
                    LoadCase{"SecondTabStaysInValue", "233\ta\tb\t\n", {{"233", "a\tb\t"}}},
                    LoadCase{
                        "KeysKeptAsWritten",
                        "0233\tz\n 233\ty\n233 \tx\nABC\tw\n65\tv\n",
                        {{"0233", "z"}, {" 233", "y"}, {"233 ", "x"}, {"ABC", "w"}, {"65", "v"}}},
                    LoadCase{"KeysDifferingInCase", "a\t1\nA\t2\n", {{"a", "1"}, {"A", "2"}}},
                    LoadCase{"HighBytesInValue", "233\t\xE9\xFF\n", {{"233", "\xE9\xFF"}}}),
    [](const auto& info) { return info.param.name; });

class CharsetLoadFailure : public testing::Test {
 protected:
  void SetUp() override {
    window.charsetFolder = dir.path();
    ASSERT_TRUE(window.entities.Add("233", "old"));
    window.Answer({Button::Ok});
  }
  void ExpectFailureBox(const std::string& name) {
    ASSERT_EQ(window.boxes.size(), 1u);
    const auto& box = window.boxes[0];
    EXPECT_EQ(box.text,
              "Error loading charset.\r\nVerify that file " + name + " exists and isn't in use.");
    EXPECT_EQ(box.buttons, Buttons::Ok);
    EXPECT_EQ(box.icon, Icon::Exclamation);
    EXPECT_EQ(box.title, std::optional<std::string>("Veltorin"));
  }
  TempDir dir;
  ScriptedWindow window;
};

TEST_F(CharsetLoadFailure, RepeatedKeyKeepsTheLinesBeforeIt) {
  test::WriteFile(dir / "T", "200\ta\n233\tfirst\n201\tb\n233\tsecond\n202\tc\n");
  window.charsetItems = {"T"};
  window.selectedIndex = 0;
  EXPECT_EQ(f_LoadCharset(window), kFalse);
  ExpectFailureBox("T");
  // Loading stops at the second 233. The count of 3 is 200, 233 and 201: the old 233 was cleared
  // and 202 comes too late.
  EXPECT_EQ(window.entities.Count(), 3u);
  EXPECT_EQ(window.entities.Item("233"), "first");
  EXPECT_FALSE(window.entities.Exists("202"));
}

TEST_F(CharsetLoadFailure, UnopenableNamesLeaveTheTableUntouched) {
  test::MakeFolder(dir / "AFolder");
  // This file exists, so the load can't fail for want of it: a name that leads out of the folder
  // is to be refused.
  test::WriteFile(dir / "../outside-table", "233\tx\n");
  for (const char* name : {"Missing", "AFolder", "../outside-table", "sub/T", ".", ""}) {
    SCOPED_TRACE(name);
    window.boxes.clear();
    window.Answer({Button::Ok});
    window.charsetItems = {name};
    window.selectedIndex = 0;
    EXPECT_EQ(f_LoadCharset(window), kFalse);
    ExpectFailureBox(name);
    EXPECT_EQ(window.entities.Item("233"), "old");
    EXPECT_EQ(window.entities.Count(), 1u);
  }
  // `SetUp` queued one answer and the six rounds one each, against six boxes, so one is left.
  window.answers.clear();
}

TEST(FillCharsetList, ListsFilesInByteOrderAndSelectsTheExactNameElseOneInOtherCase) {
  TempDir dir;
  for (const char* name : {"KOI8-R", "CP1252", "cp1252", "CP1250", "B.txt", ".hidden"}) {
    test::WriteFile(dir / name, "");
  }
  test::MakeFolder(dir / "sub");
  test::WriteFile(dir / "sub/Inner", "");

  struct Case {
    std::string name;
    int selected;
  };
  // The list is .hidden, B.txt, CP1250, CP1252, KOI8-R, cp1252, as capitals sort before small
  // letters. "Cp1252" has no exact match, so the first name equal but for case wins, at 3 and not
  // 5.
  for (const Case& c : {Case{"CP1252", 3}, Case{"cp1252", 5}, Case{"Cp1252", 3}, Case{"koi8-r", 4},
                        Case{"b.TXT", 1}, Case{"CP125", -1}, Case{"cp12520", -1}, Case{"", -1},
                        Case{"Inner", -1}}) {
    SCOPED_TRACE(c.name);
    ScriptedWindow window;
    window.charsetFolder = dir.path();
    // Left from an earlier fill: both must be replaced, even where nothing matches and the
    // selection becomes -1.
    window.charsetItems = {"left over"};
    window.selectedIndex = 0;
    FillCharsetList(window, c.name);
    EXPECT_EQ(window.charsetItems, (std::vector<std::string>{".hidden", "B.txt", "CP1250", "CP1252",
                                                             "KOI8-R", "cp1252"}));
    EXPECT_EQ(window.selectedIndex, c.selected);
  }
}

TEST(FillCharsetList, EmptyFolderGivesNoSelectionAndMissingFolderFails) {
  TempDir dir;
  ScriptedWindow window;
  window.charsetFolder = dir.path();
  FillCharsetList(window, "CP1252");
  EXPECT_TRUE(window.charsetItems.empty());
  EXPECT_EQ(window.selectedIndex, -1);

  window.charsetFolder = dir / "missing";
  EXPECT_THROW(FillCharsetList(window, "CP1252"), FsError);
}

TEST(FillCharsetList, ListsInNaturalOrderAndSelectsByName) {
  test::TempDir dir;
  for (const char* name : {"ISO-8859-10", "CP1252", "ISO-8859-2", "CP850", "CP437"}) {
    test::WriteFile(dir / name, "");
  }
  test::ScriptedWindow window;
  window.charsetFolder = dir.path();
  FillCharsetList(window, "CP1252");
  // Runs of digits compare as numbers, 437 < 850 < 1252 and 2 < 10; by plain byte order CP1252
  // would come first.
  EXPECT_EQ(window.charsetItems,
            (std::vector<std::string>{"CP437", "CP850", "CP1252", "ISO-8859-2", "ISO-8859-10"}));
  EXPECT_EQ(window.selectedIndex, 2);
}

}  // namespace
}  // namespace veltorin
