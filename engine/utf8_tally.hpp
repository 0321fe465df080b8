#pragma once

#include <cstddef>
#include <cstdint>

namespace veltorin {

// What a text is, as UTF-8 output must know before it converts: valid UTF-8 is left alone, and
// so is a file that is UTF-8 but for a few stray bytes unless those are to be fixed.
enum class Utf8Kind {
  Ascii,     // no high byte
  Utf8,      // valid UTF-8 with characters of more than one byte
  Mixed,     // valid UTF-8 but for stray bytes, which its characters outnumber or match
  EightBit,  // neither
  NotSure,   // read on cheaply: only an exact count of all of it can tell Mixed from EightBit
};

// Tells what a text is, block by block. Characters are counted exactly (ICU's strict reading)
// until the first stray byte; from there on only what bounds the counts: the high bytes and the
// places where a byte that can start a character is followed by one that can continue it. Each
// character holds one such place and at most four bytes, so an 8-bit text, where such places
// are few, is told at the speed of a scan. A character that one block's end cuts is judged with
// the next block; one that the end of the text cuts counts as neither (a page cut short).
// An 8-bit page makes a character by chance now and then (Thai ones the most: one for every
// 2.5 stray bytes), never one for each stray byte: that is where Mixed starts.
class Utf8Tally {
 public:
  // `exact`: count every character exactly, whatever comes (for a second reading).
  explicit Utf8Tally(bool exact = false) : exact_(exact) {}

  void Feed(const unsigned char* data, std::size_t size);
  [[nodiscard]] Utf8Kind Kind() const;

  // Past the first stray byte, where only the bounds are kept: a block's high bytes and pairs
  // may then be counted by its conversion instead and added with AddBounds (`first` and `last`:
  // the block's first and last bytes, for the pair its edges cut).
  [[nodiscard]] bool bounding() const { return bounding_; }
  void AddBounds(std::uint64_t highBytes, std::uint64_t pairs, unsigned char first,
                 unsigned char last);

  // Exact counts of what was read before the first stray byte, and of all with `exact`.
  [[nodiscard]] std::uint64_t characters() const { return characters_; }
  [[nodiscard]] std::uint64_t strays() const { return strays_; }

 private:
  // The exact reading of data[from, size); returns where it stopped: `size`, or just after the
  // first stray byte when only bounds are kept from there on.
  std::size_t FeedExact(const unsigned char* data, std::size_t from, std::size_t size);
  void FeedBounds(const unsigned char* data, std::size_t from, std::size_t size);

  bool exact_;
  bool bounding_ = false;
  std::uint64_t characters_ = 0;
  std::uint64_t strays_ = 0;
  unsigned char carried_[4]{};  // the start of a character the last block's end cut
  std::size_t carriedSize_ = 0;
  // While bounding: high bytes, and places where a lead byte is followed by a trail byte.
  std::uint64_t highBytes_ = 0;
  std::uint64_t pairs_ = 0;
  bool lastWasLead_ = false;
};

// Where the high byte at `at` starts a whole UTF-8 character of more than one byte in
// [at, size): its length; 0 where it does not, or where `size` cuts it (`cut` then set).
[[nodiscard]] std::size_t Utf8CharacterAt(const unsigned char* data, std::size_t at,
                                          std::size_t size, bool& cut);

}  // namespace veltorin
