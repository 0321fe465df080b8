#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/entity_table.hpp"
#include "engine/html_context.hpp"
#include "engine/scan.hpp"

namespace veltorin {

// What each byte 0x80-0xFF becomes in one kind of place in a page.
struct PlaceTexts {
  std::array<std::string, 128> text;
  std::array<bool, 128> present{};          // the table has the byte
  std::array<std::uint8_t, 128> escapes{};  // characters of its text given an escape
};

// One table's texts for one output form, in each kind of place: in markup the table's text
// (with UTF-8 output, its character references decoded), in a script a JavaScript escape of each
// character beyond ASCII, in a style sheet a CSS one.
class PageTexts {
 public:
  PageTexts(const EntityTable& table, OutputForm form);

  [[nodiscard]] const EntityTable& table() const { return table_; }
  // The markup texts in the fast loop's slots.
  [[nodiscard]] const ReplacementSlots& slots() const { return slots_; }
  [[nodiscard]] const PlaceTexts& In(TextContext context) const {
    return places_[static_cast<std::size_t>(context)];
  }

 private:
  const EntityTable& table_;
  std::array<PlaceTexts, 3> places_;
  ReplacementSlots slots_;
};

// The text of a byte a table lacks, converted anyway: the character U+00HH as the place writes
// one (&#xHH; in markup in either form).
[[nodiscard]] std::string UnknownByteText(unsigned char byte, TextContext context);

// The texts of each table a run may convert with, made at its start.
class PageTextsCatalog {
 public:
  explicit PageTextsCatalog(OutputForm form) : form_(form) {}
  void Add(const EntityTable& table);
  // The texts of a table added before.
  [[nodiscard]] const PageTexts& Of(const EntityTable& table) const;
  [[nodiscard]] OutputForm form() const { return form_; }

 private:
  OutputForm form_;
  std::vector<std::unique_ptr<PageTexts>> texts_;
};

}  // namespace veltorin
