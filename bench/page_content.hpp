#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veltorin::bench {

// A small, fast generator whose sequence is the same on every machine and compiler
// (splitmix64), so the inputs are the same from run to run.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound).
  std::uint64_t Below(std::uint64_t bound) { return Next() % bound; }
  // Uniform in (0, 1].
  double Unit() { return static_cast<double>((Next() >> 11) + 1) * 0x1.0p-53; }

 private:
  std::uint64_t state_;
};

// Writes page-like CP1252 text: HTML-ish ASCII (tags, links, paragraphs of words, line ends)
// in which each byte is, with probability `highFraction`, a byte of 0x80 or above that CP1252
// defines. Text comes out as a stream, so a file of any size is made in pieces.
class PageText {
 public:
  PageText(double highFraction, std::uint64_t seed);

  // Appends exactly `size` bytes of the stream to `out`.
  void Append(std::string& out, std::size_t size);
  // A whole page of about `size` bytes: head, body paragraphs, closing tags. With `scripts`, a
  // style sheet in the head and a script in the body hold high bytes too, as pages of the
  // years that had both do.
  std::string Page(std::size_t size, bool scripts = false);

  [[nodiscard]] std::uint64_t highBytes() const { return highBytes_; }

 private:
  void AppendParagraph(std::string& out);
  // Puts high bytes into out[from, out.size()).
  void Sprinkle(std::string& out, std::size_t from);
  std::uint64_t NextGap();

  Random random_;
  double highFraction_;
  double logKeep_;       // log(1 - highFraction), for geometric gaps between high bytes
  std::uint64_t gap_;    // plain bytes left before the next high byte
  std::string pending_;  // stream text made but not yet handed out
  std::uint64_t highBytes_ = 0;
};

}  // namespace veltorin::bench
