// The scan step: the pairs of neighbouring units of a page that touch a high byte, and its pairs
// of ASCII units.

#include <string.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "detect/statistics.hpp"

namespace veltorin::detect {
namespace {

// A byte's ASCII unit index (0 a separator, 1-26 a letter), or -1 for a byte the scan must look at
// more closely: '<', '&' and the high bytes.
constexpr std::array<std::int8_t, 256> kPlainAsciiIndex = [] {
  std::array<std::int8_t, 256> out{};
  for (int b = 0; b < 256; ++b) {
    if (b >= 0x80 || b == '<' || b == '&')
      out[static_cast<size_t>(b)] = -1;
    else if (IsAsciiLetter(static_cast<char>(b)))
      out[static_cast<size_t>(b)] =
          static_cast<std::int8_t>(AsciiIndex(static_cast<std::uint32_t>(b)));
  }
  return out;
}();

// Sorts pair keys (a << 16) | b in two counting passes, on the low byte of b and then of a: a page
// has hundreds of keys, which a comparison sort takes longer over. A unit's low byte keeps the
// units' order, the ASCII ones below 0x80 and 0x100 + a high byte above.
void SortPairKeys(std::vector<std::uint32_t>& keys, std::vector<std::uint32_t>& buffer) {
  constexpr unsigned kDigits = 0x100;
  buffer.resize(keys.size());
  auto pass = [](const std::vector<std::uint32_t>& from, std::vector<std::uint32_t>& to,
                 unsigned shift) {
    std::array<std::uint32_t, kDigits> start{};
    for (const std::uint32_t key : from) ++start[(key >> shift) & (kDigits - 1)];
    std::uint32_t total = 0;
    for (std::uint32_t& slot : start) total += std::exchange(slot, total);
    for (const std::uint32_t key : from) to[start[(key >> shift) & (kDigits - 1)]++] = key;
  };
  pass(keys, buffer, 0);
  pass(buffer, keys, 16);
}

// The pairs of neighbouring units (ASCII letter, separator ' ', or 0x100 + high byte) that touch a
// high byte, one key (a << 16) | b per occurrence; markup and entities count as separators.
// `ascii` gets the pairs of ASCII units, at 27 * a + b (0 a separator, 1-26 a letter), up to
// kAsciiPairs of them; past those, the scan jumps from one high byte of the text to the next, and
// it stops once no pair is left to count: every one of the file's `highValues` different high
// bytes seen often enough. Either half can be left out: without kAscii the scan jumps from the
// start, and without kKeys it stops once the ASCII pairs are counted; the other half is the same.
template <bool kKeys, bool kAscii>
class PairScan {
 public:
  PairScan(std::string_view bytes, bool skipMarkup, size_t highValues,
           std::vector<std::uint32_t>& keys, SparseCounts<27 * 27>& ascii)
      : bytes_(bytes),
        end_(std::min(bytes.size(), kScanLimit)),
        skipMarkup_(skipMarkup),
        highValues_(highValues),
        keys_(keys),
        ascii_(ascii) {
    if constexpr (kKeys) keys.clear();
    if constexpr (kAscii) ascii.Clear();
  }

  void Run() {
    for (size_t i = 0; i < end_; ++i) {
      if constexpr (!kKeys) {
        if (asciiLeft_ <= 0) return;
      }
      if (asciiLeft_ <= 0 && !previousCounted_) {
        // No high byte to come can be counted, nor the unit after it.
        if (high_ >= kEnoughHighBytes && valuesSeenEnough_ == highValues_) break;
        if (SkipToNextHighByte(i)) continue;
        if (i >= end_) break;
      }
      if (previous_ < 0x100 && asciiLeft_ > 0) {
        CountPlainAscii(i);
        if (i >= end_) break;
      }
      i = TakeUnitAt(i);
    }
    Push(' ');
  }

 private:
  // The next unit: a pair with the one before when either is a high byte that counts, else a pair
  // of ASCII units while those are counted. Repeated separators are one.
  void Push(std::uint32_t unit) {
    if (unit == ' ' && previous_ == ' ') return;
    bool counted = false;
    if (unit >= 0x100) {
      counted = high_ < kEnoughHighBytes || seen_[unit - 0x180] < kFewTimes;
      if (++seen_[unit - 0x180] == kFewTimes) ++valuesSeenEnough_;
      ++high_;
    }
    if (counted || previousCounted_) {
      if constexpr (kKeys) keys_.push_back((previous_ << 16) | unit);
    } else if (unit < 0x100 && previous_ < 0x100 && asciiLeft_ > 0) {
      --asciiLeft_;
      ascii_.Add(static_cast<size_t>(27 * AsciiIndex(previous_) + AsciiIndex(unit)), 1);
    }
    previous_ = unit;
    previousCounted_ = counted;
  }

  [[nodiscard]] bool OpensTag(size_t at) const {
    return skipMarkup_ && bytes_[at] == '<' && at + 1 < end_ &&
           (IsAsciiLetter(bytes_[at + 1]) || bytes_[at + 1] == '/' || bytes_[at + 1] == '!' ||
            bytes_[at + 1] == '?');
  }

  // Past the plain text from `i` to the next high byte, which is all that matters now with the
  // unit just before it: the ASCII up to it holds no pair to count. It is inside a tag when a tag
  // opens after the last '>' before it (the scan is outside markup here); then the scan goes on
  // after the tag, and this returns true.
  bool SkipToNextHighByte(size_t& i) {
    const char* data = bytes_.data();
    const size_t j = std::min(NextHighByte(bytes_.substr(0, end_), i), end_);
    const void* lastClose = ::memrchr(data + i, '>', j - i);
    size_t from = lastClose == nullptr
                      ? i
                      : static_cast<size_t>(static_cast<const char*>(lastClose) - data) + 1;
    bool inTag = false;
    while (skipMarkup_ && !inTag && from < j) {
      const void* open = std::memchr(data + from, '<', j - from);
      if (open == nullptr) break;
      const auto at = static_cast<size_t>(static_cast<const char*>(open) - data);
      inTag = OpensTag(at);
      from = at + 1;
    }
    if (inTag) {
      // The tag ends at the first '>' after the high byte, as TakeUnitAt would find it.
      const size_t close = bytes_.find('>', j);
      i = close == std::string_view::npos ? end_ : close;
      Push(' ');
      return true;
    }
    if (j > i) {
      const char last = bytes_[j - 1];
      previous_ = IsAsciiLetter(last) ? static_cast<unsigned char>(last) : ' ';
      i = j;
    }
    return false;
  }

  // Plain text after an ASCII unit while ASCII pairs are counted: only the count changes.
  void CountPlainAscii(size_t& i) {
    int previousIndex = AsciiIndex(previous_);
    const size_t from = i;
    for (; i < end_ && asciiLeft_ > 0; ++i) {
      const int index = kPlainAsciiIndex[static_cast<unsigned char>(bytes_[i])];
      if (index < 0) break;
      if ((index | previousIndex) == 0) continue;
      --asciiLeft_;
      ascii_.Add(static_cast<size_t>(27 * previousIndex + index), 1);
      previousIndex = index;
    }
    // The last unit read is a letter when its index is not 0 (a skipped unit is a second space).
    if (i > from) previous_ = previousIndex == 0 ? ' ' : static_cast<unsigned char>(bytes_[i - 1]);
  }

  // The unit at `i`: a tag or an entity (a separator), a high byte, an ASCII letter or another
  // separator. Returns where it ends.
  size_t TakeUnitAt(size_t i) {
    const char c = bytes_[i];
    const auto b = static_cast<unsigned char>(c);
    if (OpensTag(i)) {
      const size_t close = bytes_.find('>', i + 1);
      Push(' ');
      return close == std::string_view::npos ? end_ : close;
    }
    if (c == '&') {
      size_t j = i + 1;
      while (
          j < end_ && j - i < 12 &&
          (IsAsciiLetter(bytes_[j]) || bytes_[j] == '#' || (bytes_[j] >= '0' && bytes_[j] <= '9')))
        ++j;
      Push(' ');
      return j < end_ && bytes_[j] == ';' && j > i + 1 ? j : i;
    }
    Push(b >= 0x80 ? 0x100 + b : IsAsciiLetter(c) ? static_cast<std::uint32_t>(b) : ' ');
    return i;
  }

  std::string_view bytes_;
  size_t end_;
  bool skipMarkup_;
  size_t highValues_;
  std::vector<std::uint32_t>& keys_;
  SparseCounts<27 * 27>& ascii_;
  std::uint32_t previous_ = ' ';
  bool previousCounted_ = false;
  int high_ = 0;
  int asciiLeft_ = kAscii ? kAsciiPairs : 0;
  std::array<int, 128> seen_{};
  size_t valuesSeenEnough_ = 0;
};

template <bool kKeys, bool kAscii>
void ScanPairs(std::string_view bytes, bool skipMarkup, size_t highValues,
               std::vector<std::uint32_t>& keys, SparseCounts<27 * 27>& ascii) {
  PairScan<kKeys, kAscii>(bytes, skipMarkup, highValues, keys, ascii).Run();
}

}  // namespace

void ScanPage(std::string_view bytes, size_t highValues, bool withAscii, PageScan& scan) {
  scan.asciiCounted = withAscii;
  scan.skipMarkup = true;
  auto pass = [&] {
    if (withAscii) {
      ScanPairs<true, true>(bytes, scan.skipMarkup, highValues, scan.keys, scan.ascii);
    } else {
      ScanPairs<true, false>(bytes, scan.skipMarkup, highValues, scan.keys, scan.ascii);
    }
  };
  pass();
  if (scan.keys.empty()) {
    scan.skipMarkup = false;
    pass();
  }
  scan.pairCount = scan.keys.size();
  scan.pairs.clear();
}

void GatherPairs(PageScan& scan) {
  SortPairKeys(scan.keys, scan.sortBuffer);
  scan.pairs.clear();
  for (const std::uint32_t key : scan.keys) {
    if (!scan.pairs.empty() && ((scan.pairs.back().a << 16) | scan.pairs.back().b) == key) {
      ++scan.pairs.back().count;
    } else {
      scan.pairs.push_back({key >> 16, key & 0xFFFF, 1});
    }
  }
}

void ScanAsciiPairs(std::string_view bytes, size_t highValues, PageScan& scan) {
  ScanPairs<false, true>(bytes, scan.skipMarkup, highValues, scan.keys, scan.ascii);
  scan.asciiCounted = true;
}

}  // namespace veltorin::detect
