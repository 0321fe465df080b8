// The engine's page rules against a plain model that reads the whole page at once: contexts,
// label edits, UTF-8 output, mixed files and questions, on random pages whose scripts, styles,
// labels and stray bytes fall on every kind of block edge, and whose first byte to convert
// comes before and after the first block; each on every level of the fast loop the processor
// has.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "engine/convert_file.hpp"
#include "engine/html_context.hpp"
#include "engine/page_label.hpp"
#include "engine/page_texts.hpp"
#include "engine/utf8_tally.hpp"
#include "support/places.hpp"
#include "support/rule_prompter.hpp"
#include "support/simd_levels.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::FixedChooser;
using test::PlaceAt;
using test::ReadFile;
using test::RulePrompter;
using test::TempDir;
using test::WriteFile;

struct Rules {
  const char* name;
  OutputForm to;
  bool markup;
  bool fixMixed;
  const char* fileName;
  // The table has every byte, each in the fast loop's slots: no question or careful path stops
  // a first reading short.
  bool everyByte = false;
};
void PrintTo(const Rules& rules, std::ostream* out) {
  *out << rules.name;
}

// What the rules make of a page, read whole: the text, the questions, and the outcome's kind.
struct Model {
  std::string output;
  std::vector<std::pair<unsigned, std::uint64_t>> questions;
  enum class End { Converted, NothingFound, LeftAsUtf8, Declined } end = End::Converted;
  std::uint64_t strays = 0;
  bool mixed = false;
  std::uint64_t serverCodeHighBytes = 0;  // counted where the output is entities in a page
};

bool EndsWith(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

template <typename Answer>
Model PageModel(const std::string& input, const PageTexts& texts, const Rules& rules,
                std::size_t headBytes, const Answer& yes) {
  Model model;
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  if (rules.to == OutputForm::Entities && !EndsWith(rules.fileName, ".js") &&
      !EndsWith(rules.fileName, ".css")) {
    ServerCodeCounter counter;
    counter.Feed(input);
    model.serverCodeHighBytes = counter.highBytes();
  }
  // Each byte's context.
  std::vector<TextContext> contexts(input.size(), TextContext::Markup);
  if (rules.markup && EndsWith(rules.fileName, ".js")) {
    contexts.assign(input.size(), TextContext::Script);
  } else if (rules.markup && EndsWith(rules.fileName, ".css")) {
    contexts.assign(input.size(), TextContext::Style);
  } else if (rules.markup) {
    HtmlContextScanner scanner;
    std::vector<ContextChange> changes;
    scanner.Feed(input, 0, changes);
    std::size_t next = 0;
    TextContext context = TextContext::Markup;
    for (std::size_t i = 0; i < input.size(); ++i) {
      while (next < changes.size() && changes[next].offset <= i) context = changes[next++].context;
      contexts[i] = context;
    }
  }
  const bool utf8 = rules.to == OutputForm::Utf8;
  bool fix = false;
  if (utf8) {
    Utf8Tally tally(true);
    tally.Feed(bytes, input.size());
    switch (tally.Kind()) {
      case Utf8Kind::Ascii:
        model.end = Model::End::NothingFound;
        return model;
      case Utf8Kind::Utf8:
        model.end = Model::End::LeftAsUtf8;
        return model;
      case Utf8Kind::Mixed:
        model.mixed = true;
        model.strays = tally.strays();
        if (!rules.fixMixed) {
          model.end = Model::End::LeftAsUtf8;
          return model;
        }
        fix = true;
        break;
      default:
        break;
    }
  } else if (std::none_of(input.begin(), input.end(), [](char c) { return c & 0x80; })) {
    model.end = Model::End::NothingFound;
    return model;
  }
  std::vector<PageEdit> edits;
  if (utf8) {
    edits = PlanUtf8Label(std::string_view(input).substr(0, headBytes), rules.fileName).edits;
  }
  std::size_t nextEdit = 0;
  for (std::size_t i = 0; i < input.size();) {
    if (nextEdit < edits.size() && edits[nextEdit].offset == i) {
      model.output += edits[nextEdit].text;
      i += edits[nextEdit].length;
      ++nextEdit;
      continue;
    }
    const unsigned char b = bytes[i];
    if (b < 0x80) {
      model.output += static_cast<char>(b);
      ++i;
      continue;
    }
    if (fix) {
      bool cut = false;
      if (const std::size_t length = Utf8CharacterAt(bytes, i, input.size(), cut)) {
        model.output.append(input, i, length);
        i += length;
        continue;
      }
    }
    const TextContext context = contexts[i];
    std::string text;
    const PlaceTexts& place = texts.In(context);
    if (place.present[b - 0x80]) {
      text = place.text[b - 0x80];
    } else {
      model.questions.emplace_back(b, model.output.size() + 1);
      if (!yes(model.questions.size() - 1)) {
        model.end = Model::End::Declined;
        return model;
      }
      text = UnknownByteText(b, context);
    }
    std::size_t run = 0;
    while (run < i && input[i - run - 1] == '\\') ++run;
    if (context != TextContext::Markup && run % 2 == 1 && !text.empty() && text[0] == '\\') {
      text.erase(0, 1);
    }
    model.output += text;
    ++i;
  }
  return model;
}

// A random page: text, tags, scripts (some escaped in "<!--"), styles, backslashes, a label at
// the start now and then, and high bytes that are 8-bit, UTF-8 or both; without `markup`, text
// and high bytes only.
std::string RandomPage(std::mt19937& random, std::size_t size, int highPercent, int utf8Percent,
                       bool markup = true) {
  static const char* const kPieces[] = {"<script>var s = \"",
                                        "\";</script>",
                                        "<style>b:after{content:\"",
                                        "\"}</style>",
                                        "<p title=\"",
                                        "\">",
                                        "<!-- c -->",
                                        "<script><!--",
                                        "--></script>",
                                        "\\",
                                        "\\\\",
                                        "</SCRIPT >",
                                        "<textarea>",
                                        "</textarea>",
                                        "<script type=\"text/template\">",
                                        "<?php echo \"",
                                        "\"; ?>",
                                        " text ",
                                        "\n"};
  std::string page;
  if (random() % 3 == 0) page = "<html><head><meta charset=\"windows-1252\"><title>t</title>";
  while (page.size() < size) {
    const int pick = static_cast<int>(random() % 100);
    if (pick < highPercent) {
      if (static_cast<int>(random() % 100) < utf8Percent) {
        page += "\xC3\xA9";
      } else {
        page += static_cast<char>(0x80 + random() % 128);
      }
    } else if (markup && pick < highPercent + 10) {
      page += kPieces[random() % std::size(kPieces)];
    } else {
      page += static_cast<char>('a' + random() % 26);
    }
  }
  return page;
}

class PageDifferential : public testing::TestWithParam<std::tuple<Rules, SimdLevel>> {};

TEST_P(PageDifferential, MatchesTheWholePageModel) {
  const auto& [rules, level] = GetParam();
  VELTORIN_SKIP_WITHOUT_SIMD_LEVEL(level);
  const test::ForcedSimdLevel forced(level);
  std::mt19937 random(20261231);
  EntityTable table;
  static const char* const kTexts[] = {"&eacute;",
                                       "&#233;",
                                       "&#x1F600;",
                                       "ae",
                                       "&quot;",
                                       "&lt;",
                                       "&nbsp;x",
                                       "&ldquo;",
                                       "",
                                       "&amp;",
                                       "&notin;",
                                       "&#x80;",
                                       "&NotANamedReference;"};
  for (int code = 128; code < 256; ++code) {
    if (!rules.everyByte && random() % 10 == 0) continue;  // some bytes lack an entry
    // Every byte's text short enough for the fast loop, the last one (too long) aside.
    const std::size_t texts = std::size(kTexts) - (rules.everyByte ? 1 : 0);
    ASSERT_TRUE(table.Add(std::to_string(code), kTexts[random() % texts]));
  }
  PageTextsCatalog catalog(rules.to);
  catalog.Add(table);
  const PageRules page{rules.to, rules.markup, rules.fixMixed, &catalog};
  TempDir dir;
  const std::string file = dir / rules.fileName;
  FileSystem fs;
  const FixedOptions options(false, false, "");
  // A first byte to convert within the first block and after it, pages of one block and many,
  // and pages large enough to be read and scanned ahead on threads of their own.
  for (std::size_t size :
       {std::size_t{200}, std::size_t{(64 << 10) + 7}, std::size_t{300000}, std::size_t{1300000}}) {
    // (A negative share of UTF-8: that share, in a page of text alone.)
    for (const auto& [high, utf8] :
         {std::pair{0, 0}, {1, 0}, {20, 0}, {5, 95}, {5, -97}, {20, 100}}) {
      for (bool choosing : {false, true}) {
        SCOPED_TRACE(testing::Message() << "size " << size << " high " << high << "% utf8 " << utf8
                                        << "% choosing " << choosing);
        std::string input = RandomPage(random, size, high, std::abs(utf8), utf8 >= 0);
        // Now and then only plain text before a late byte to convert.
        if (high == 1 && size > (64 << 10)) {
          for (std::size_t i = 0; i < 70000 && i < input.size(); ++i) {
            if (input[i] & 0x80) input[i] = 'x';
          }
        }
        // A block's end inside a UTF-8 character, and between a backslash in a script and the
        // byte it escapes.
        if (size > (64 << 10) && utf8 > 0) input.replace((64 << 10) - 1, 2, "\xC3\xA9");
        if (size > (64 << 10) && utf8 == 0) {
          input.replace((64 << 10) - 14, 25, "<script>s=\"\\\\\\\xE9\"</script>");
        }
        WriteFile(file, input);
        const auto yes = [](std::size_t n) { return (n + 1) % 40 != 0; };
        FixedChooser chooser(std::min<std::size_t>(size / 3 + 1, 100000), table);
        // The label is looked for in the first 64 KiB, or in the chooser's head when longer.
        const std::size_t headBytes =
            std::max(choosing ? chooser.HeadBytes() : 0, std::size_t{64 << 10});
        const Model model =
            PageModel(input, catalog.Of(table), rules, std::min(headBytes, input.size()), yes);

        RulePrompter prompter(yes);
        std::vector<BatchFile> files{{PlaceAt(fs, file),
                                      file,
                                      choosing ? nullptr : &table,
                                      &prompter,
                                      &options,
                                      {},
                                      choosing ? &chooser : nullptr,
                                      &page}};
        ConvertBatch(fs, files);
        const Outcome& outcome = files[0].outcome;
        EXPECT_EQ(prompter.asked, model.questions);
        switch (model.end) {
          case Model::End::Converted:
            ASSERT_TRUE(std::holds_alternative<Converted>(outcome));
            EXPECT_TRUE(ReadFile(file) == model.output);
            EXPECT_EQ(std::get<Converted>(outcome).bytesOut, model.output.size());
            EXPECT_EQ(std::get<Converted>(outcome).page.serverCodeHighBytes,
                      model.serverCodeHighBytes);
            break;
          case Model::End::NothingFound:
            EXPECT_TRUE(std::holds_alternative<NothingFound>(outcome));
            EXPECT_TRUE(ReadFile(file) == input);
            break;
          case Model::End::LeftAsUtf8:
            ASSERT_TRUE(std::holds_alternative<LeftAsUtf8>(outcome));
            EXPECT_EQ(std::get<LeftAsUtf8>(outcome).strayBytes, model.strays);
            EXPECT_TRUE(ReadFile(file) == input);
            break;
          case Model::End::Declined:
            EXPECT_TRUE(std::holds_alternative<Declined>(outcome));
            EXPECT_TRUE(ReadFile(file) == input);
            break;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PageDifferential,
    testing::Combine(
        testing::Values(Rules{"entities_html", OutputForm::Entities, true, false, "page.html"},
                        Rules{"entities_none", OutputForm::Entities, false, false, "page.html"},
                        Rules{"entities_script_file", OutputForm::Entities, true, false, "code.js"},
                        Rules{"utf8_html", OutputForm::Utf8, true, false, "page.html"},
                        Rules{"utf8_fix_mixed", OutputForm::Utf8, true, true, "page.html"},
                        Rules{"utf8_every_byte", OutputForm::Utf8, true, false, "page.html", true},
                        Rules{"utf8_style_file", OutputForm::Utf8, true, true, "look.css"}),
        testing::ValuesIn(test::kSimdLevels)),
    [](const testing::TestParamInfo<std::tuple<Rules, SimdLevel>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             test::SimdLevelName(std::get<1>(info.param));
    });

}  // namespace
}  // namespace veltorin
