#pragma once

#include <cstddef>
#include <string>

#include "fs/fs.hpp"

namespace veltorin {

// Checks bytes for strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF),
// block by block, so a sequence may be split across blocks.
class Utf8Validator {
 public:
  // Takes the next block; returns false once the bytes so far cannot be UTF-8.
  bool Feed(const char* data, std::size_t size);
  // True when every byte fed forms valid UTF-8 with no sequence left open at the end.
  [[nodiscard]] bool Complete() const { return valid_ && pending_ == 0; }
  [[nodiscard]] bool SawMultiByte() const { return sawMultiByte_; }

 private:
  bool valid_ = true;
  bool sawMultiByte_ = false;
  int pending_ = 0;  // continuation bytes still expected
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;  // range allowed for the next continuation byte
};

// Whether the file is UTF-8 text with at least one multi-byte sequence: text that converting
// would garble. Reads the file in blocks and stops at the first byte that rules UTF-8 out.
// File-system failures are thrown as FsError.
[[nodiscard]] bool IsMultiByteUtf8File(FileSystem& fs, const Place& place,
                                       std::size_t blockSize = std::size_t{1} << 16);

}  // namespace veltorin
