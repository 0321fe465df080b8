#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/conversion.hpp"
#include "engine/entity_table.hpp"
#include "fs/fs.hpp"

namespace veltorin {

// The program's UTF-8 decoding, ICU's strict U8_NEXT: no overlong forms, no surrogates, nothing
// above U+10FFFF.

// The length of the valid UTF-8 sequence at the start of `text` (1-4), or 0 when the first bytes
// are not one. The code point goes to `codePoint`.
[[nodiscard]] std::size_t Utf8SequenceAt(std::string_view text, char32_t& codePoint);
// Whether `bytes` are exactly one valid sequence.
[[nodiscard]] bool IsUtf8Sequence(std::string_view bytes);
// Whether every byte of `text` forms valid UTF-8.
[[nodiscard]] bool IsValidUtf8(std::string_view text);

// Checks bytes for strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF),
// block by block, so a sequence may be split across blocks.
class Utf8Validator {
 public:
  // Takes the next block; returns false once the bytes so far cannot be UTF-8.
  bool Feed(const char* data, std::size_t size);
  // True when every byte fed forms valid UTF-8 with no sequence left open at the end.
  [[nodiscard]] bool Complete() const { return valid_ && pendingSize_ == 0; }
  [[nodiscard]] bool SawMultiByte() const { return sawMultiByte_; }

 private:
  bool valid_ = true;
  bool sawMultiByte_ = false;
  // A sequence the last block cut short: its bytes so far, and how many it has in all.
  char pending_[4] = {};
  std::size_t pendingSize_ = 0;
  std::size_t pendingLength_ = 0;
};

// Whether the file is UTF-8 text with at least one multi-byte sequence: text that converting
// would garble. Reads the file in blocks and stops at the first byte that rules UTF-8 out.
// File-system failures are thrown as FsError. `bytesRead`, when given, gets how many bytes were
// read, and `asciiOnly` whether the file turned out to have no high byte at all.
[[nodiscard]] bool IsMultiByteUtf8File(FileSystem& fs, const Place& place,
                                       std::size_t blockSize = std::size_t{1} << 16,
                                       std::uint64_t* bytesRead = nullptr,
                                       bool* asciiOnly = nullptr);

// Keeps a named table from garbling text that is UTF-8 already: judges the head the converter
// reads anyway (all of a smaller file), so a file is read once. Gives the table for 8-bit text
// and for ASCII (whose conversion changes nothing), none for UTF-8 text. A head that is valid
// UTF-8 but not the whole file settles nothing: none, and the caller checks all of the file,
// unless `byHead` (a stream, which cannot be read twice), where the head decides.
class Utf8LeavingChooser final : public TableChooser {
 public:
  enum class Judgement { None, EightBit, Utf8, Unsettled };

  Utf8LeavingChooser(const EntityTable& table, std::size_t headBytes, bool byHead)
      : table_(table), headBytes_(headBytes), byHead_(byHead) {}

  [[nodiscard]] std::size_t HeadBytes() const override { return headBytes_; }
  [[nodiscard]] const EntityTable* Choose(std::string_view head) override;

  [[nodiscard]] Judgement judgement() const { return judgement_; }
  // The judgement of a check of all of the file, after Unsettled.
  void Settle(Judgement judgement) { judgement_ = judgement; }

 private:
  const EntityTable& table_;
  std::size_t headBytes_;
  bool byHead_;
  Judgement judgement_ = Judgement::None;
};

}  // namespace veltorin
