/*
 * Works out beforehand, for one table and one output form, what each byte 0x80-0xFF becomes in
 * each kind of place, so that converting needs only a look-up. Tables are told apart by address
 * and held by reference, so each must outlive its texts.
 */
#include "engine/page_texts.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace veltorin {
namespace {

std::array<PlaceTexts, 3> PlacesOf(const EntityTable& table, OutputForm form) {
  std::array<PlaceTexts, 3> places;
  for (std::size_t context = 0; context < places.size(); ++context) {
    PlaceTexts& place = places[context];
    for (unsigned code = 0; code < 128; ++code) {
      const std::string* text = table.Replacement(static_cast<unsigned char>(code + 0x80));
      if (text == nullptr) continue;
      ContextText inContext = TextInContext(*text, static_cast<TextContext>(context), form);
      place.present[code] = true;
      place.text[code] = std::move(inContext.text);
      // A count above 255 stays at 255; a plain cast would turn 256 into 0.
      place.escapes[code] =
          static_cast<std::uint8_t>(std::min<std::size_t>(inContext.escaped, 255));
    }
  }
  return places;
}

}  // namespace

// slots_ is built from places_, so places_ must stay declared before it.
PageTexts::PageTexts(const EntityTable& table, OutputForm form)
    : table_(table),
      places_(PlacesOf(table, form)),
      slots_(places_[static_cast<std::size_t>(TextContext::Markup)].text,
             places_[static_cast<std::size_t>(TextContext::Markup)].present) {}

std::string UnknownByteText(unsigned char byte, TextContext context) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char high = kHex[byte >> 4];
  const char low = kHex[byte & 15];
  switch (context) {
    case TextContext::Script:
      return {'\\', 'u', '0', '0', high, low};
    case TextContext::Style:
      // The space ends the CSS escape: without it, an "A" that follows \9F in the page would be
      // read as one more hex digit.
      return {'\\', high, low, ' '};
    case TextContext::Markup:
      break;
  }
  return {'&', '#', 'x', high, low, ';'};
}

// A table added twice keeps its first texts. Each stands in its own allocation, so references from
// Of() stay good when later additions make the vector grow.
void PageTextsCatalog::Add(const EntityTable& table) {
  const bool known = std::any_of(texts_.begin(), texts_.end(),
                                 [&](const auto& texts) { return &texts->table() == &table; });
  if (!known) texts_.push_back(std::make_unique<PageTexts>(table, form_));
}

const PageTexts& PageTextsCatalog::Of(const EntityTable& table) const {
  for (const auto& texts : texts_) {
    if (&texts->table() == &table) return *texts;
  }
  throw std::logic_error("no texts made for the table");
}

}  // namespace veltorin
