/*
 * Builds page-like text in two passes: paragraphs of random words, links and tags are laid down as
 * ASCII, then some of their bytes are overwritten with high ones. Append hands out a continuous
 * stream and keeps the surplus for its next call, while Page builds a document around paragraphs
 * of its own. Both draw from one generator and share the running gap to the next high byte, so the
 * order of calls, and of the draws within them, decides the output.
 */
#include "page_content.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace veltorin::bench {
namespace {

constexpr std::array<const char*, 48> kWords = {
    "the",     "of",       "and",     "to",      "in",       "is",       "page",    "site",
    "home",    "news",     "archive", "contact", "about",    "products", "service", "price",
    "order",   "summer",   "winter",  "village", "history",  "museum",   "garden",  "church",
    "market",  "festival", "program", "members", "schedule", "download", "gallery", "photos",
    "welcome", "visitors", "opening", "hours",   "monday",   "tuesday",  "friday",  "street",
    "station", "library",  "school",  "council", "report",   "annual",   "meeting", "information"};

constexpr std::array<const char*, 8> kTags = {"b",    "i",     "em", "strong",
                                              "span", "small", "u",  "code"};

// The bytes of 0x80 and above that CP1252 defines (all but 0x81, 0x8D, 0x8F, 0x90, 0x9D).
constexpr auto kHighBytes = [] {
  // 123 is the 128 values from 0x80 up less the five skipped below; the two must change together,
  // or zero bytes would be left at the end.
  std::array<unsigned char, 123> bytes{};
  std::size_t n = 0;
  for (int b = 0x80; b <= 0xFF; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
    bytes[n++] = static_cast<unsigned char>(b);
  }
  return bytes;
}();

}  // namespace

PageText::PageText(double highFraction, std::uint64_t seed)
    : random_(seed),
      highFraction_(highFraction),
      logKeep_(highFraction > 0 && highFraction < 1 ? std::log1p(-highFraction) : 0.0) {
  // Drawn last, since NextGap reads the three members initialised above.
  gap_ = NextGap();
}

// A fraction of 0.02 and a draw of 0.5 give log(0.5) / log(0.98), about 34.3, so 34 plain bytes
// come first.
std::uint64_t PageText::NextGap() {
  if (highFraction_ <= 0) return std::numeric_limits<std::uint64_t>::max();
  if (highFraction_ >= 1) return 0;
  // Geometric: the number of plain bytes before the next high one.
  const double gap = std::floor(std::log(random_.Unit()) / logKeep_);
  // Converting a double too large for the integer type is undefined, hence the cap.
  return gap >= 1e18 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(gap);
}

void PageText::Sprinkle(std::string& out, std::size_t from) {
  std::size_t i = from;
  while (i < out.size()) {
    const std::size_t left = out.size() - i;
    // The unused gap carries over: with 34 to go and 30 bytes left it drops to 4, and the fifth
    // byte of the next call turns high.
    if (gap_ >= left) {
      gap_ -= left;
      return;
    }
    i += gap_;
    out[i] = static_cast<char>(kHighBytes[random_.Below(kHighBytes.size())]);
    ++highBytes_;
    ++i;
    gap_ = NextGap();
  }
}

void PageText::AppendParagraph(std::string& out) {
  out += "<p>";
  const auto words = 12 + random_.Below(60);
  for (std::uint64_t w = 0; w < words; ++w) {
    if (w > 0) out += (random_.Below(14) == 0) ? ", " : " ";
    const auto kind = random_.Below(24);
    // Drawn even when a number is written instead, so each kind starts from the same two draws.
    const char* word = kWords[random_.Below(kWords.size())];
    if (kind == 0) {
      out += "<a href=\"/";
      out += kWords[random_.Below(kWords.size())];
      out += '/';
      out += word;
      out += ".html\">";
      out += word;
      out += "</a>";
    } else if (kind == 1) {
      const char* tag = kTags[random_.Below(kTags.size())];
      out += '<';
      out += tag;
      out += '>';
      out += word;
      out += "</";
      out += tag;
      out += '>';
    } else if (kind == 2) {
      out += std::to_string(random_.Below(10000));
    } else {
      out += word;
    }
  }
  out += ".</p>";
  out += random_.Below(3) == 0 ? "\r\n" : "\n";
}

void PageText::Append(std::string& out, std::size_t size) {
  while (pending_.size() < size) {
    // Only the new paragraph is sprinkled; the bytes before it have already had their turn.
    const std::size_t from = pending_.size();
    AppendParagraph(pending_);
    Sprinkle(pending_, from);
  }
  out.append(pending_, 0, size);
  pending_.erase(0, size);
}

std::string PageText::Page(std::size_t size, bool scripts) {
  std::string page =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html>\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\n<title>";
  page += kWords[random_.Below(kWords.size())];
  page += ' ';
  page += kWords[random_.Below(kWords.size())];
  page += "</title>\n";
  if (scripts) {
    // A hex escape swallows every hex digit after it, so the character following one must not be
    // 0-9 or a-f.
    page +=
        "<style type=\"text/css\">\nbody { font-family: Georgia, serif; margin: 2em; }\n"
        ".note:before { content: \"Caf\xE9 \xAB \"; }\n.note:after { content: \" \xBB\"; }\n"
        "</style>\n";
  }
  page += "</head>\n<body>\n";
  if (scripts) {
    page +=
        "<script type=\"text/javascript\">\n<!--\nvar greeting = \"Bienvenue \xE0 la "
        "f\xEAte\";\nfunction show(name) { alert(greeting + \" \x96 \" + name); }\n//-->\n"
        "</script>\n";
  }
  // The paragraphs get their high bytes at random, the fixed parts keep their own.
  const std::size_t bodyFrom = page.size();
  // These 16 bytes are the 16 in the loop condition. The last paragraph may overshoot, so the page
  // is never shorter than asked.
  const char* tail = "</body>\n</html>\n";
  while (page.size() + 16 < size) AppendParagraph(page);
  Sprinkle(page, bodyFrom);
  page += tail;
  return page;
}

}  // namespace veltorin::bench
