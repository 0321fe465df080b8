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
void ScanPairs(std::string_view bytes, bool skipMarkup, size_t highValues,
               std::vector<std::uint32_t>& keys, SparseCounts<27 * 27>& ascii) {
  if constexpr (kKeys) keys.clear();
  if constexpr (kAscii) ascii.Clear();
  std::uint32_t previous = ' ';
  bool previousCounted = false;
  int high = 0;
  int asciiLeft = kAscii ? kAsciiPairs : 0;
  std::array<int, 128> seen{};
  size_t valuesSeenEnough = 0;
  auto push = [&](std::uint32_t unit) {
    if (unit == ' ' && previous == ' ') return;
    bool counted = false;
    if (unit >= 0x100) {
      counted = high < kEnoughHighBytes || seen[unit - 0x180] < kFewTimes;
      if (++seen[unit - 0x180] == kFewTimes) ++valuesSeenEnough;
      ++high;
    }
    if (counted || previousCounted) {
      if constexpr (kKeys) keys.push_back((previous << 16) | unit);
    } else if (unit < 0x100 && previous < 0x100 && asciiLeft > 0) {
      --asciiLeft;
      ascii.Add(static_cast<size_t>(27 * AsciiIndex(previous) + AsciiIndex(unit)), 1);
    }
    previous = unit;
    previousCounted = counted;
  };
  const size_t end = std::min(bytes.size(), kScanLimit);
  auto opensTag = [&](size_t at) {
    return skipMarkup && bytes[at] == '<' && at + 1 < end &&
           (IsAsciiLetter(bytes[at + 1]) || bytes[at + 1] == '/' || bytes[at + 1] == '!' ||
            bytes[at + 1] == '?');
  };
  for (size_t i = 0; i < end; ++i) {
    if constexpr (!kKeys) {
      if (asciiLeft <= 0) return;
    }
    if (asciiLeft <= 0 && !previousCounted) {
      // No high byte to come can be counted, nor the unit after it.
      if (high >= kEnoughHighBytes && valuesSeenEnough == highValues) break;
      // Only the next high byte of the text matters now, and the unit just before it: the ASCII
      // up to it holds no pair to count. It is inside a tag when a tag opens after the last '>'
      // before it (the scan is outside markup here).
      const size_t j = std::min(NextHighByte(bytes.substr(0, end), i), end);
      const void* lastClose = ::memrchr(bytes.data() + i, '>', j - i);
      size_t from =
          lastClose == nullptr
              ? i
              : static_cast<size_t>(static_cast<const char*>(lastClose) - bytes.data()) + 1;
      bool inTag = false;
      while (skipMarkup && !inTag && from < j) {
        const void* open = std::memchr(bytes.data() + from, '<', j - from);
        if (open == nullptr) break;
        const auto at = static_cast<size_t>(static_cast<const char*>(open) - bytes.data());
        inTag = opensTag(at);
        from = at + 1;
      }
      if (inTag) {
        // The tag ends at the first '>' after the high byte, as the scan below would find it.
        const size_t close = bytes.find('>', j);
        i = close == std::string_view::npos ? end : close;
        push(' ');
        continue;
      }
      if (j > i) {
        const char last = bytes[j - 1];
        previous = IsAsciiLetter(last) ? static_cast<unsigned char>(last) : ' ';
        i = j;
        if (i >= end) break;
      }
    }
    if (previous < 0x100 && asciiLeft > 0) {
      // Plain text after an ASCII unit while ASCII pairs are counted: only the count changes.
      int previousIndex = AsciiIndex(previous);
      const size_t from = i;
      for (; i < end && asciiLeft > 0; ++i) {
        const int index = kPlainAsciiIndex[static_cast<unsigned char>(bytes[i])];
        if (index < 0) break;
        if ((index | previousIndex) == 0) continue;
        --asciiLeft;
        ascii.Add(static_cast<size_t>(27 * previousIndex + index), 1);
        previousIndex = index;
      }
      // The last unit read is a letter when its index is not 0 (a skipped unit is a second space).
      if (i > from) previous = previousIndex == 0 ? ' ' : static_cast<unsigned char>(bytes[i - 1]);
      if (i >= end) break;
    }
    const char c = bytes[i];
    const auto b = static_cast<unsigned char>(c);
    if (opensTag(i)) {
      const size_t close = bytes.find('>', i + 1);
      i = close == std::string_view::npos ? end : close;
      push(' ');
    } else if (c == '&') {
      size_t j = i + 1;
      while (j < end && j - i < 12 &&
             (IsAsciiLetter(bytes[j]) || bytes[j] == '#' || (bytes[j] >= '0' && bytes[j] <= '9')))
        ++j;
      if (j < end && bytes[j] == ';' && j > i + 1) i = j;
      push(' ');
    } else if (b >= 0x80) {
      push(0x100 + b);
    } else {
      push(IsAsciiLetter(c) ? static_cast<std::uint32_t>(b) : ' ');
    }
  }
  push(' ');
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
  SortPairKeys(scan.keys, scan.sortBuffer);
  scan.pairs.clear();
  for (const std::uint32_t key : scan.keys) {
    if (!scan.pairs.empty() && ((scan.pairs.back().a << 16) | scan.pairs.back().b) == key) {
      ++scan.pairs.back().count;
    } else {
      scan.pairs.push_back({key >> 16, key & 0xFFFF, 1});
    }
  }
  scan.pairCount = scan.keys.size();
}

void ScanAsciiPairs(std::string_view bytes, size_t highValues, PageScan& scan) {
  ScanPairs<false, true>(bytes, scan.skipMarkup, highValues, scan.keys, scan.ascii);
  scan.asciiCounted = true;
}

}  // namespace veltorin::detect
