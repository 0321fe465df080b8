#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veltorin::detect {

// The charset that a Content-Type value ("text/html; charset=...") names, as written.
std::optional<std::string> CharsetFromContentType(std::string_view content);

// The code point of an HTML 4 entity name ("eacute" -> 0xE9), or 0.
char32_t EntityCodePoint(std::string_view name);

// A letter or a combining mark.
bool IsLetter(char32_t codePoint);

// The unit a letter model counts: a letter lower-cased, one space for any run of ASCII non-letters
// and white space, any other character itself.
char32_t TokenFor(char32_t codePoint);

// Letter and letter-pair counts of one language's text.
struct LanguageModel {
  std::string code;
  std::unordered_map<char32_t, std::uint32_t> unigrams;
  std::unordered_map<std::uint64_t, std::uint32_t> pairs;
  double total = 0;
  double vocabulary = 0;
  // Share of the letters above ASCII, by count, for deciding which tables can write the language.
  std::vector<std::pair<char32_t, double>> nonAsciiLetters;

  // log P(b | a), smoothed towards P(b).
  [[nodiscard]] double LogNext(char32_t a, char32_t b) const;
};

// The compiled-in models, parsed once.
const std::vector<LanguageModel>& LanguageModels();

}  // namespace veltorin::detect
