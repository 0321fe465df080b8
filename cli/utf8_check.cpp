#include "cli/utf8_check.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace veltorin {

std::size_t Utf8SequenceAt(std::string_view text, char32_t& codePoint) {
  if (text.empty()) return 0;
  // ICU's strict decoding: no overlong forms, no surrogates, nothing above U+10FFFF.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 4));
  std::int32_t end = 0;
  UChar32 c = 0;
  U8_NEXT(text.data(), end, length, c);
  if (c < 0) return 0;
  codePoint = static_cast<char32_t>(c);
  return static_cast<std::size_t>(end);
}

bool IsUtf8Sequence(std::string_view bytes) {
  char32_t ignored = 0;
  return !bytes.empty() && Utf8SequenceAt(bytes, ignored) == bytes.size();
}

bool IsValidUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // ASCII, the common case, eight bytes at a time.
    if (at + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        at += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      ++at;
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = Utf8SequenceAt(text.substr(at), codePoint);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool Utf8Validator::Feed(const char* data, std::size_t size) {
  if (!valid_) return false;
  std::size_t at = 0;
  if (pendingSize_ > 0) {
    // (A lead byte's length is at most four, the room there is.)
    while (pendingSize_ < std::min(pendingLength_, sizeof pending_) && at < size) {
      pending_[pendingSize_++] = data[at++];
    }
    if (pendingSize_ < pendingLength_) return true;  // a block shorter than the rest of it
    if (!IsUtf8Sequence({pending_, pendingSize_})) return valid_ = false;
    pendingSize_ = 0;
  }
  while (at < size) {
    // ASCII, the common case, eight bytes at a time.
    if (at + 8 <= size) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + at, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        at += 8;
        continue;
      }
    }
    const auto lead = static_cast<unsigned char>(data[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    sawMultiByte_ = true;
    const std::size_t length = 1 + U8_COUNT_TRAIL_BYTES(lead);
    if (size - at < length) {
      // Cut by the end of the block: judged once the next block completes it.
      pendingSize_ = size - at;
      pendingLength_ = length;
      std::copy(data + at, data + size, pending_);
      return true;
    }
    if (!IsUtf8Sequence({data + at, length})) return valid_ = false;
    at += length;
  }
  return true;
}

bool IsMultiByteUtf8File(FileSystem& fs, const Place& place, std::size_t blockSize,
                         std::uint64_t* bytesRead, bool* asciiOnly) {
  const std::string path = place.path();
  FileHandle file = fs.OpenForReading(place);
  std::vector<char> block(blockSize == 0 ? 1 : blockSize);
  Utf8Validator validator;
  for (;;) {
    std::size_t got = fs.Read(file, path, block.data(), block.size());
    if (got == 0) break;
    if (bytesRead != nullptr) *bytesRead += got;
    if (!validator.Feed(block.data(), got)) return false;
  }
  if (asciiOnly != nullptr) *asciiOnly = validator.Complete() && !validator.SawMultiByte();
  return validator.Complete() && validator.SawMultiByte();
}

const EntityTable* Utf8LeavingChooser::Choose(std::string_view head) {
  Utf8Validator validator;
  if (!validator.Feed(head.data(), head.size())) {
    judgement_ = Judgement::EightBit;
    return &table_;
  }
  if (head.size() >= headBytes_ && !byHead_) {
    // The rest may hold what the head does not: UTF-8 after ASCII, 8-bit bytes after UTF-8.
    judgement_ = Judgement::Unsettled;
    return nullptr;
  }
  // A head that is the whole file must end where a character does; a stream's may be cut.
  const bool whole = head.size() < headBytes_;
  if (validator.SawMultiByte() && (validator.Complete() || !whole)) {
    judgement_ = Judgement::Utf8;
    return nullptr;
  }
  judgement_ = Judgement::EightBit;
  return &table_;
}

}  // namespace veltorin
