/*
 * Checks how a POSIX locale name becomes a Windows locale identifier, how the environment supplies
 * that name, and which charset, face and size are then stored in a font. The tables feed
 * parameterized tests, one row per test. Font tests pass a recording font and a scripted window to
 * SetLocaleFont, then compare the ordered stores and the boxes shown. Tests that depend on the
 * environment hold a guard object for their whole body, because the variables belong to the
 * process and would leak into later tests.
 */
#include "window/locale_font.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/message_ids.hpp"
#include "support/scripted_window.hpp"

namespace veltorin {
namespace {

using test::IdOf;
using test::MessageId;

using test::ScriptedWindow;

// Records each store as "Charset=128", "Name=...", "Size=9"; throws at the store named in
// `failAt` with the description "font store failed".
class RecordingFont : public FontTarget {
 public:
  std::vector<std::string> stores;
  // Left unset it matches no property name, so every store succeeds.
  std::string failAt;

  void SetCharset(std::int16_t charset) override { Store("Charset", std::to_string(charset)); }
  void SetName(const std::string& faceUtf8) override { Store("Name", faceUtf8); }
  void SetSize(int points) override { Store("Size", std::to_string(points)); }

 private:
  void Store(const std::string& property, const std::string& value) {
    // Throws before recording, so a failed store never appears in `stores`: with failAt "Name"
    // only "Charset=128" is kept for Japanese.
    if (property == failAt) throw std::runtime_error("font store failed");
    stores.push_back(property + "=" + value);
  }
};

struct LocaleCase {
  const char* name;
  const char* locale;
  std::uint32_t lcid;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const LocaleCase& row, std::ostream* out) {
  *out << row.name;
}

class LocaleNameTest : public testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleNameTest, MapsToWindowsLocaleIdentifier) {
  EXPECT_EQ(LcidForLocaleName(GetParam().locale), GetParam().lcid);
}

// Encoding and modifier suffixes do not affect the result: both ja_JP rows give 1041 (0x0411).
// Names without a known language and territory pair, such as "ja" or "xx_YY", fall back to 1033.
// Row names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, LocaleNameTest,
    testing::Values(
        LocaleCase{"JapaneseUtf8", "ja_JP.UTF-8", 1041},
        LocaleCase{"JapaneseEucJp", "ja_JP.eucJP", 1041}, LocaleCase{"ChinesePrc", "zh_CN", 2052},
        LocaleCase{"ChinesePrcGb2312", "zh_CN.GB2312", 2052},
        LocaleCase{"ChineseTaiwanBig5", "zh_TW.Big5", 1028},
        LocaleCase{"ChineseHongKong", "zh_HK.UTF-8", 3076},
        LocaleCase{"ChineseSingapore", "zh_SG", 4100}, LocaleCase{"Korean", "ko_KR.EUC-KR", 1042},
        LocaleCase{"EnglishUs", "en_US", 1033}, LocaleCase{"EnglishUk", "en_GB.UTF-8", 2057},
        LocaleCase{"GermanWithModifier", "de_DE@euro", 1031},
        LocaleCase{"FrenchCanada", "fr_CA.UTF-8", 3084}, LocaleCase{"C", "C", 1033},
        LocaleCase{"CUtf8", "C.UTF-8", 1033}, LocaleCase{"Posix", "POSIX", 1033},
        LocaleCase{"Empty", "", 1033}, LocaleCase{"LanguageOnly", "ja", 1033},
        LocaleCase{"Unknown", "xx_YY.UTF-8", 1033}),
    [](const testing::TestParamInfo<LocaleCase>& info) { return info.param.name; });

// Sets the three locale variables for one test and puts the old values back after it.
class LocaleEnvironment {
 public:
  LocaleEnvironment(const char* lcAll, const char* lcCtype, const char* lang) {
    Set("LC_ALL", lcAll);
    Set("LC_CTYPE", lcCtype);
    Set("LANG", lang);
  }
  ~LocaleEnvironment() {
    for (const auto& [name, value] : saved_) {
      // An empty optional means the variable was unset, which differs from set but empty, so it
      // has to be removed rather than set to "".
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // A copy would restore the variables a second time, possibly while another guard is active.
  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

 private:
  void Set(const char* name, const char* value) {
    const char* old = getenv(name);
    // Copies the old text before the change below, since setenv or unsetenv may invalidate the
    // pointer getenv returned.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct EnvironmentCase {
  const char* name;
  const char* lcAll;  // nullptr: unset
  const char* lcCtype;
  const char* lang;
  std::uint32_t lcid;
};
void PrintTo(const EnvironmentCase& row, std::ostream* out) {
  *out << row.name;
}

class LocaleEnvironmentTest : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(LocaleEnvironmentTest, FirstSetNonEmptyVariableWins) {
  const EnvironmentCase& row = GetParam();
  // Must be a named local: a temporary would restore the old values before UserDefaultLcid reads
  // them.
  LocaleEnvironment environment(row.lcAll, row.lcCtype, row.lang);
  EXPECT_EQ(UserDefaultLcid(), row.lcid);
}

// An empty variable counts as unset, but "C" does not: LC_ALL "C" gives 1033 even with a Japanese
// LANG.
INSTANTIATE_TEST_SUITE_P(
    Rows, LocaleEnvironmentTest,
    testing::Values(EnvironmentCase{"LcAllFirst", "ja_JP.UTF-8", "ko_KR.UTF-8", "zh_CN.UTF-8",
                                    1041},
                    EnvironmentCase{"LcCtypeNext", nullptr, "ko_KR.UTF-8", "zh_CN.UTF-8", 1042},
                    EnvironmentCase{"EmptyLcAllSkipped", "", "ko_KR.UTF-8", "zh_CN.UTF-8", 1042},
                    EnvironmentCase{"LangLast", nullptr, "", "zh_CN.UTF-8", 2052},
                    EnvironmentCase{"LcAllCBeatsLang", "C", nullptr, "ja_JP.UTF-8", 1033},
                    EnvironmentCase{"NoneSet", nullptr, nullptr, nullptr, 1033}),
    [](const testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

struct FontCase {
  const char* name;
  std::uint32_t lcid;
  std::vector<std::string> stores;
};
void PrintTo(const FontCase& row, std::ostream* out) {
  *out << row.name;
}

class SetLocaleFontTest : public testing::TestWithParam<FontCase> {};

TEST_P(SetLocaleFontTest, StoresCharsetThenNameThenSize) {
  ScriptedWindow window;
  RecordingFont font;
  SetLocaleFont(window, font, [&] { return GetParam().lcid; });
  // Comparing whole vectors checks order and number of stores as well as values.
  EXPECT_EQ(font.stores, GetParam().stores);
  EXPECT_TRUE(window.boxes.empty());
}

// A locale without its own font still gets all three stores.
const std::vector<std::string> kDefaultFont = {"Charset=1", "Name=", "Size=8"};

// The whole identifier must match, not just its language part. 3076 (0x0C04) shares the low ten
// bits of 1028 (0x0404) yet takes the default, and 0x00010411 does too, although its low 16 bits
// equal 1041.
INSTANTIATE_TEST_SUITE_P(
    Rows, SetLocaleFontTest,
    testing::Values(
        FontCase{"ChineseTaiwan", 1028, {"Charset=136", "Name=\u65B0\u7D30\u660E\u9AD4", "Size=9"}},
        FontCase{"Japanese",
                 1041,
                 {"Charset=128", "Name=\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF", "Size=9"}},
        FontCase{"Korean", 1042, {"Charset=129", "Name=\uAD74\uB9BC", "Size=9"}},
        FontCase{"ChinesePrc", 2052, {"Charset=134", "Name=\u5B8B\u4F53", "Size=9"}},
        FontCase{"EnglishUs", 1033, kDefaultFont},
        FontCase{"ChineseHongKongTakesDefault", 3076, kDefaultFont},
        FontCase{"ChineseSingaporeTakesDefault", 4100, kDefaultFont},
        FontCase{"JapaneseNeutralTakesDefault", 0x0011, kDefaultFont},
        FontCase{"HighBitsCount", 0x00010411, kDefaultFont}),
    [](const testing::TestParamInfo<FontCase>& info) { return info.param.name; });

TEST(SetLocaleFontEnvironmentTest, WithoutSourceReadsTheEnvironment) {
  LocaleEnvironment environment("ja_JP.UTF-8", nullptr, nullptr);
  ScriptedWindow window;
  RecordingFont font;
  // With no third argument the identifier comes from the environment, here 1041 through LC_ALL.
  SetLocaleFont(window, font);
  EXPECT_EQ(font.stores.front(), "Charset=128");
}

struct FailureCase {
  const char* name;
  const char* failAt;  // the store that fails, or "Locale"
  std::vector<std::string> storesKept;
};
void PrintTo(const FailureCase& row, std::ostream* out) {
  *out << row.name;
}

class SetLocaleFontFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(SetLocaleFontFailureTest, ShowsOneBoxWithDescriptionAndReturns) {
  const FailureCase& row = GetParam();
  ScriptedWindow window;
  window.Answer({Button::Ok});
  RecordingFont font;
  // "Locale" is no property name, so in that row the font never throws and the failure comes from
  // the source below.
  font.failAt = row.failAt;
  LcidSource lcid = [&]() -> std::uint32_t {
    if (std::string(row.failAt) == "Locale") throw std::runtime_error("font store failed");
    return 1041;
  };
  EXPECT_NO_THROW(SetLocaleFont(window, font, lcid));
  EXPECT_EQ(font.stores, row.storesKept);
  // Fatal on mismatch, because front() on an empty list is undefined.
  ASSERT_EQ(window.boxes.size(), 1u);
  const MessageBoxRequest& box = window.boxes.front();
  EXPECT_EQ(box.text, "font store failed");
  EXPECT_EQ(box.buttons, Buttons::Ok);
  EXPECT_EQ(box.defaultButton, Button::Ok);
  EXPECT_EQ(box.icon, Icon::None);
  EXPECT_FALSE(box.title.has_value());
  EXPECT_EQ(IdOf(box), MessageId::FontFailed);
}

// Stores made before the failure stay; nothing is rolled back. A failing Size leaves the charset
// and name in place.
INSTANTIATE_TEST_SUITE_P(
    Rows, SetLocaleFontFailureTest,
    testing::Values(
        FailureCase{"Locale", "Locale", {}}, FailureCase{"Charset", "Charset", {}},
        FailureCase{"Name", "Name", {"Charset=128"}},
        FailureCase{
            "Size", "Size", {"Charset=128", "Name=\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF"}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace veltorin
