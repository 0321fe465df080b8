#pragma once

// The numbers that weigh the detector's evidence and bound its work, in one place. Each says what
// it weighs; the letter models' own smoothing is tools/gen_detect_models.py's.

#include <cstddef>

namespace veltorin::detect {

// --- Files that are not 8-bit text ---

// Binary at one control byte (TAB, LF, VT, FF, CR and ESC are not) in this many bytes: a page
// seldom has one, random bytes one in ten.
inline constexpr size_t kControlShare = 64;
// UTF-16 without a byte order mark: NUL in at least one character in this many (random bytes have
// it in one in 256, text in each of its ASCII characters) ...
inline constexpr size_t kUtf16NulShare = 8;
// ... as the other byte of at most one in this many of those.
inline constexpr size_t kUtf16OtherNulShare = 16;
// UTF-32 without a byte order mark: NUL as the top byte of at least this many characters in 16,
inline constexpr size_t kUtf32TopNulIn16 = 15;
// as the next byte of at least one in this many,
inline constexpr size_t kUtf32NextNulShare = 2;
// and as the lowest of at most one in this many.
inline constexpr size_t kUtf32LowestNulShare = 16;

// --- The evidence the letter statistics read ---

// How much of a file the statistics read.
inline constexpr size_t kScanLimit = 256 * 1024;
// Every high byte counts until this many have; after them, only a byte value seen fewer than
// kFewTimes times.
inline constexpr int kEnoughHighBytes = 64;
inline constexpr int kFewTimes = 1;
// Pairs of plain ASCII units counted for the page's languages.
inline constexpr int kAsciiPairs = 1024;
// A table writes a language when it has the letters of this share of the language's letters
// above ASCII, by count.
inline constexpr double kCovered = 0.93;

// --- A reading's score, in nats ---

// The most a common sign standing apart (©, °, €) costs.
inline constexpr double kSymbolLog = -6.0;
// A lower-case letter followed by a capital one: rare in real text, common in a wrong reading.
inline constexpr double kCaseFlipPenalty = 2.0;
// A letter of another script beside an ASCII letter: a wrong reading.
inline constexpr double kScriptMixPenalty = 4.0;
// The languages a reading is scored in: the one its letters suit best, then the likeliest by
// the page's ASCII words.
inline constexpr size_t kLeaders = 3;
// Readings within this many nats of the best are scored in all their kLeaders languages, the
// others in their first two.
inline constexpr double kCloseNats = 30;

// --- The page's words' vote ---

// The most a reading falls back, in nats, behind a close best one whose languages suit the page's
// ASCII words better.
inline constexpr double kWordsWeight = 8.0;
// A verdict that leads by at least kConfidenceScale (half sure) is sure where the page's words
// suit every language of the other close readings this many nats worse than the verdict's.
inline constexpr double kWordsSureNats = 30.0;

// --- ICU's vote ---

// ICU's detector is asked only when the best reading leads by less than this ...
inline constexpr double kAskIcuBelow = 8.0;
// ... and its first choice gains this much at full confidence.
inline constexpr double kIcuWeight = 2.0;
// It reads at most this many bytes of the words around high bytes.
inline constexpr size_t kIcuText = 512;

// --- The verdict ---

// A label's reading is plainly not text with at least this many pairs that no text has (a case
// flip, a script mix, an odd sign beside a letter) ...
inline constexpr size_t kNotTextPairs = 3;
// ... and one in this many of the pairs that touch a high byte (or most letters capitals).
inline constexpr size_t kNotTextShare = 64;
// Then a reading overrules the label when it scores this much above the declared one ...
inline constexpr double kOverruleNats = 15.0;
// ... and this much a pair of units that touch a high byte, where that is more.
inline constexpr double kOverrulePerPair = 1.0;
// A lead of this many nats over the next different reading makes a verdict half sure (50 %).
inline constexpr double kConfidenceScale = 3.0;
// A statistical verdict below this confidence is unsure.
inline constexpr int kSureConfidence = 75;

// --- Work only: no verdict changes with these ---

// A table writing more languages than this also bounds each part of them, this many a part or
// fewer.
inline constexpr size_t kPartLanguages = 4;

// A lead of kCloseNats rounds to full confidence, and ICU's weight cannot close it: so a reading
// whose bound is that far below the best score may be left out unscored.
static_assert(kCloseNats >= 8 * kConfidenceScale && kCloseNats > kAskIcuBelow + kIcuWeight);

}  // namespace veltorin::detect
