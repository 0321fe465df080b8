#include "cli/utf8_check.hpp"

#include <vector>

namespace veltorin {

bool Utf8Validator::Feed(const char* data, std::size_t size) {
  if (!valid_) return false;
  for (std::size_t i = 0; i < size; ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    if (pending_ > 0) {
      if (b < low_ || b > high_) return valid_ = false;
      --pending_;
      low_ = 0x80;
      high_ = 0xBF;
      continue;
    }
    if (b < 0x80) continue;
    sawMultiByte_ = true;
    if (b >= 0xC2 && b <= 0xDF) {
      pending_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      pending_ = 2;
      if (b == 0xE0) low_ = 0xA0;   // below: overlong
      if (b == 0xED) high_ = 0x9F;  // above: surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      pending_ = 3;
      if (b == 0xF0) low_ = 0x90;   // below: overlong
      if (b == 0xF4) high_ = 0x8F;  // above: beyond U+10FFFF
    } else {
      // A stray continuation byte, C0/C1 (always overlong) or F5-FF.
      return valid_ = false;
    }
  }
  return true;
}

bool IsMultiByteUtf8File(FileSystem& fs, const Place& place, std::size_t blockSize) {
  const std::string path = place.path();
  FileHandle file = fs.OpenForReading(place);
  std::vector<char> block(blockSize == 0 ? 1 : blockSize);
  Utf8Validator validator;
  for (;;) {
    std::size_t got = fs.Read(file, path, block.data(), block.size());
    if (got == 0) break;
    if (!validator.Feed(block.data(), got)) return false;
  }
  return validator.Complete() && validator.SawMultiByte();
}

}  // namespace veltorin
