// The detector, with its bounds, early exits and readings left out, against the reference that
// scores every reading in full: the same verdict on random pages and on pages of real text, with
// and without labels (right and wrong ones).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "detect/charset_detect.hpp"
#include "detect/detect_internal.hpp"
#include "tests/detect/reference_verdict.hpp"
#include "tests/detect/test_tables.hpp"

namespace veltorin::detect {
namespace {

using test::ReferenceVerdict;
using test::Shipped;
using test::TryEncode;

// A label for each shipped table, and utf-8.
constexpr std::string_view kLabels[] = {
    "windows-1252", "iso-8859-1",   "iso-8859-15",  "cp850",        "cp437",        "x-mac-roman",
    "iso-8859-14",  "iso-8859-10",  "iso-8859-9",   "windows-1254", "iso-8859-3",   "iso-8859-2",
    "windows-1250", "cp852",        "iso-8859-16",  "iso-8859-4",   "iso-8859-13",  "windows-1257",
    "windows-1251", "iso-8859-5",   "koi8-r",       "koi8-u",       "ibm866",       "iso-8859-7",
    "windows-1253", "iso-8859-8",   "windows-1255", "iso-8859-6",   "windows-1256", "windows-874",
    "iso-8859-11",  "windows-1258", "utf-8"};

std::string Describe(const CharsetVerdict& verdict) {
  return "{" + verdict.charset + ", " + std::string(HowName(verdict.how)) + ", " +
         std::to_string(verdict.confidence) + "%, guess " + verdict.bestGuess + "}";
}

// Whether the detector and the reference agree on a page; a failure says which page.
bool SameVerdict(std::string_view page, std::string_view fileName, const std::string& what) {
  const CharsetVerdict pruned = DetectCharset(page, fileName, Shipped());
  const CharsetVerdict reference = ReferenceVerdict(page, fileName, Shipped());
  if (pruned.charset == reference.charset && pruned.how == reference.how &&
      pruned.confidence == reference.confidence && pruned.bestGuess == reference.bestGuess)
    return true;
  ADD_FAILURE() << what << ": " << Describe(pruned) << ", the reference " << Describe(reference);
  return false;
}

std::string Page(std::string_view label, std::string_view body) {
  const std::string meta = label.empty() ? "" : "<meta charset=\"" + std::string(label) + "\">";
  return "<html><head>" + meta + "<title>t</title></head><body><p>" + std::string(body) +
         "</p></body></html>\n";
}

// A page of random words of ASCII letters and a few high bytes (as a language has a few dozen
// letters above ASCII), with markup, entities and high bytes inside tags.
std::string RandomBody(std::mt19937& random, size_t size) {
  std::vector<char> high(1 + random() % 100);
  const unsigned from = random() % 2 == 0 ? 0x80 : 0xA0;  // with C1 bytes or without
  for (char& c : high) c = static_cast<char>(from + random() % (0x100 - from));
  constexpr std::string_view kMarkup[] = {"</p><p>", "<b>",   "</b>",        "&amp;",      "&#233;",
                                          "<br>",    "&nbsp", "<img alt=\"", "\xE9\xE8\">"};
  std::string body;
  while (body.size() < size) {
    const unsigned r = random() % 100;
    if (r < 50) {
      body += static_cast<char>((random() % 8 == 0 ? 'A' : 'a') + random() % 26);
    } else if (r < 64) {
      body += ' ';
    } else if (r < 67) {
      body += ".,;:!?"[random() % 6];
    } else if (r < 70) {
      body += kMarkup[random() % std::size(kMarkup)];
    } else {
      body += high[random() % high.size()];
    }
  }
  return body;
}

TEST(Pruning, KeepsTheUnprunedVerdictsOnRandomPages) {
  int failures = 0;
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    std::mt19937 random(seed);
    for (const size_t size : {40, 200, 1500, 8000}) {
      for (int page = 0; page < 12 && failures < 10; ++page) {
        const std::string_view label =
            page % 2 == 0 ? std::string_view() : kLabels[random() % std::size(kLabels)];
        const std::string what = "seed " + std::to_string(seed) + ", " + std::to_string(size) +
                                 " bytes, page " + std::to_string(page) + ", label '" +
                                 std::string(label) + "'";
        if (!SameVerdict(Page(label, RandomBody(random, size)), "page.html", what)) ++failures;
      }
    }
  }
}

// The verdicts of a new catalog on several threads at once, which make its bounds for each other
// while they wait for one being made, are those of one thread.
TEST(Pruning, VerdictsOnThreadsAtOnceAreThoseOfOne) {
  std::mt19937 random(7);
  std::vector<std::string> pages;
  for (int page = 0; page < 48; ++page) {
    const std::string_view label =
        page % 2 == 0 ? std::string_view() : kLabels[random() % std::size(kLabels)];
    pages.push_back(Page(label, RandomBody(random, 200 + random() % 4000)));
  }
  std::vector<std::string> alone;
  for (const std::string& page : pages)
    alone.push_back(Describe(DetectCharset(page, "page.html", Shipped())));
  for (int round = 0; round < 3; ++round) {
    const CharsetCatalog fresh = test::LoadCatalog(VELTORIN_CHARSET_DIR);
    std::vector<std::vector<std::string>> seen(4);
    {
      std::vector<std::jthread> threads;
      for (size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] {
          for (size_t k = 0; k < pages.size(); ++k) {
            const std::string& page = pages[(k + 11 * t) % pages.size()];
            seen[t].push_back(Describe(DetectCharset(page, "page.html", fresh)));
          }
        });
      }
    }
    for (size_t t = 0; t < seen.size(); ++t) {
      for (size_t k = 0; k < pages.size(); ++k)
        EXPECT_EQ(seen[t][k], alone[(k + 11 * t) % pages.size()])
            << "thread " << t << ", page " << k;
    }
  }
}

struct Sentences {
  std::string language;
  std::vector<std::string> sentences;
};

// tests/detect/sentences.txt: a language's sentences a line.
std::vector<Sentences> ReadSentences() {
  std::ifstream in(std::filesystem::path(VELTORIN_SOURCE_DIR) / "tests/detect/sentences.txt");
  std::vector<Sentences> out;
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    Sentences& language = out.emplace_back();
    language.language = line.substr(0, tab);
    std::istringstream text(line.substr(tab + 1));
    // A sentence ends at ". ", "? " or "! " (Thai's, which have none, at a space).
    std::string sentence;
    for (std::string word; text >> word;) {
      sentence += (sentence.empty() ? "" : " ") + word;
      const char last = word.back();
      if (last == '.' || last == '?' || last == '!' || language.language == "th") {
        language.sentences.push_back(sentence);
        sentence.clear();
      }
    }
    if (!sentence.empty()) language.sentences.push_back(sentence);
  }
  return out;
}

// Each language in each table that can write it: its first sentence, all of them, and all of them
// four times over; without a label, with its table's label, and with another table's.
TEST(Pruning, KeepsTheUnprunedVerdictsOnRealText) {
  const std::vector<Sentences> languages = ReadSentences();
  ASSERT_GE(languages.size(), 30u);
  std::mt19937 random(1252);
  int failures = 0;
  for (const Sentences& language : languages) {
    std::string all;
    for (const std::string& sentence : language.sentences) all += sentence + " ";
    std::string four;
    for (int k = 0; k < 4; ++k) four += all;
    size_t tables = 0;
    for (const CharsetInfo& table : Shipped().Charsets()) {
      if (!TryEncode(all, table)) continue;
      ++tables;
      std::vector<std::string_view> own, other;
      for (const std::string_view label : kLabels)
        (TableForLabel(label) == table.name ? own : other).push_back(label);
      // (Browsers read some labels as another table: iso-8859-1 as windows-1252.)
      std::vector<std::string_view> labels = {std::string_view(), other[random() % other.size()]};
      if (!own.empty()) labels.push_back(own.front());
      for (const std::string& text : {language.sentences[0], all, four}) {
        const std::string body = *TryEncode(text, table);
        for (const std::string_view label : labels) {
          const std::string what = language.language + " in " + table.name + ", " +
                                   std::to_string(body.size()) + " bytes, label '" +
                                   std::string(label) + "'";
          if (failures < 10 && !SameVerdict(Page(label, body), "page.html", what)) ++failures;
        }
      }
    }
    EXPECT_GT(tables, 0u) << language.language << ": no table writes it";
  }
}

// The pages of a folder, with VELTORIN_DETECT_PAGES naming it (as bench/detect.py --keep, or
// bench/text_tree.py, write them).
TEST(Pruning, KeepsTheUnprunedVerdictsOnAFolderOfPages) {
  const char* folder = std::getenv("VELTORIN_DETECT_PAGES");
  if (folder == nullptr) GTEST_SKIP() << "VELTORIN_DETECT_PAGES names no folder of pages";
  int failures = 0;
  size_t pages = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    ++pages;
    if (failures < 10 && !SameVerdict(bytes.str(), entry.path().string(), entry.path().string()))
      ++failures;
  }
  std::cout << pages << " pages compared\n";
}

}  // namespace
}  // namespace veltorin::detect
