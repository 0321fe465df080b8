#include "engine/convert_text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/html_context.hpp"
#include "engine/page_label.hpp"
#include "engine/read_ahead.hpp"
#include "engine/scan.hpp"
#include "engine/utf8_tally.hpp"

namespace veltorin {
namespace {

// How much of a file's start the label of UTF-8 output is looked for in, without a chooser
// (whose head is longer): a page's labels come before its text.
constexpr std::size_t kLabelHeadBytes = kReadBlock;

// Room before a block for the start of a character the last block's end cut, which a mixed
// file's conversion takes with the next block.
constexpr std::size_t kCarryRoom = 4;

// Files from this size on are read ahead on a thread of their own; smaller ones are read in
// fewer blocks than the thread would cost.
constexpr std::uint64_t kReadAheadFrom = 1 << 20;

// Whether a file name ends in `.suffix`, in any case.
bool HasExtension(std::string_view name, std::string_view suffix) {
  if (name.size() <= suffix.size() || name[name.size() - suffix.size() - 1] != '.') return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) { return a == (b | 0x20); });
}

// How a pass over the file ended.
enum class PassEnd {
  Complete,   // the whole converted text is in the target
  Untouched,  // the outcome says why there is nothing to put in place
  Again,      // the text must be made from the start, converting every high byte
  FixMixed,   // the text must be made from the start, keeping the file's UTF-8 characters
};

// What the file's bytes are, once read to the end (only needed for UTF-8 output).
enum class Kind { Unknown, EightBit, Mixed };

class TextConversion {
 public:
  TextConversion(FileSystem& fs, const FileHandle& input, const std::string& path,
                 std::uint64_t expected, const TextRecipe& recipe, std::string_view fileName,
                 Prompter& prompter, const std::string& shownPath, TextTarget& target,
                 Outcome& outcome, PageFacts& facts)
      : fs_(fs),
        input_(input),
        path_(path),
        expected_(expected),
        recipe_(recipe),
        fileName_(fileName),
        prompter_(prompter),
        shownPath_(shownPath),
        target_(target),
        outcome_(outcome),
        facts_(facts),
        table_(recipe.table),
        page_(recipe.page),
        utf8_(page_ != nullptr && page_->to == OutputForm::Utf8) {
    // A buffer no larger than the file needs (its size is a hint: the file may grow meanwhile).
    // The head that the chooser and the label look at comes whole in the first read.
    blockSize_ = std::clamp<std::uint64_t>(expected + 1, kMinBlock, kReadBlock);
    std::size_t head = recipe.chooser != nullptr ? recipe.chooser->HeadBytes() : 0;
    if (utf8_) head = std::max(head, kLabelHeadBytes);
    headSize_ = std::min<std::uint64_t>(expected + 1, head);
    const std::size_t capacity = std::max(blockSize_, headSize_);
    buffer_ = std::make_unique_for_overwrite<unsigned char[]>(kCarryRoom + capacity + kReadPadding);
    if (page_ == nullptr) {
      wholeFile_ = TextContext::Markup;
    } else {
      const bool script = HasExtension(fileName_, "js");
      const bool style = HasExtension(fileName_, "css");
      if (!page_->markup) {
        wholeFile_ = TextContext::Markup;
      } else if (script) {
        wholeFile_ = TextContext::Script;
      } else if (style) {
        wholeFile_ = TextContext::Style;
      }
      // Entities in server code may not be what the code expects: they are counted.
      countServerCode_ = !utf8_ && !script && !style;
    }
  }

  // The bytes read when the text is complete.
  std::optional<std::uint64_t> Run() {
    PassEnd end = Pass(false, false);
    if (end == PassEnd::Again) end = Pass(true, false);
    if (end == PassEnd::FixMixed) end = Pass(true, true);
    if (end != PassEnd::Complete) {
      target_.Drop();
      return std::nullopt;
    }
    return bytesIn_;
  }

 private:
  // One reading of the file from its start. The first (`again` false) starts the text only at
  // the first byte to convert, where the bytes before it can be copied as they are; the others
  // convert from the start.
  PassEnd Pass(bool again, bool fix) {
    readAhead_.reset();  // before the scanners it feeds
    fix_ = fix;
    out_ = nullptr;
    probing_ = false;
    stop_ = Stop::None;
    nextEdit_ = 0;
    context_ = wholeFile_.value_or(TextContext::Markup);
    scanner_.reset();
    if (!wholeFile_) scanner_.emplace();
    serverCode_.reset();
    if (countServerCode_) serverCode_.emplace();
    facts_.escaped = 0;
    facts_.strayBytes = 0;
    carried_ = 0;
    backslashAfterBlock_ = false;
    const bool tallying = utf8_ && kind_ == Kind::Unknown;
    if (again) {
      fs_.Rewind(input_, path_);
      out_ = &target_.Start(0);
    } else if (!target_.SkipsPlainStart()) {
      out_ = &target_.Start(0);
    }
    bool plainSoFar = true;    // nothing read yet but bytes to copy as they are
    std::uint64_t offset = 0;  // of the bytes read so far
    // The head's reading ended at the end of the file: no read after it would find more.
    bool ended = false;
    for (bool first = true; !ended; first = false) {
      unsigned char* fresh = buffer_.get() + kCarryRoom;
      std::size_t got = 0;
      std::optional<std::size_t> fedAhead;  // the buffer whose block was fed to the scanners
      if (first && headSize_ > 0) {
        while (got < headSize_) {
          const std::size_t n =
              fs_.Read(input_, path_, reinterpret_cast<char*>(fresh) + got, headSize_ - got);
          if (n == 0) {
            ended = true;
            break;
          }
          got += n;
        }
      } else if (readAhead_) {
        const ReadAhead::Block next = readAhead_->Next();
        fresh = next.data;
        got = next.size;
        fedAhead = next.slot;
      } else {
        got = fs_.Read(input_, path_, reinterpret_cast<char*>(fresh), blockSize_);
      }
      std::memset(fresh + got, 0, kReadPadding);
      if (first && !planned_ && !Plan(fresh, got)) return PassEnd::Untouched;
      if (got == 0) break;
      // A character cut by the last block's end, moved to just before this one.
      std::memcpy(fresh - carried_, carry_.data(), carried_);
      unsigned char* const block = fresh - carried_;
      const std::size_t size = carried_ + got;
      const std::uint64_t blockOffset = offset - carried_;
      carried_ = 0;
      backslashBeforeBlock_ = backslashAfterBlock_;
      backslashAfterBlock_ = OddBackslashesBefore(block, size);
      // Past the first stray byte, a block being converted has its high bytes counted on the
      // way, which costs less than a second look at every byte.
      HighByteCount count;
      counting_ = nullptr;
      if (tallying) {
        if (tally_.bounding() && out_ != nullptr && !probing_ && carried_ == 0) {
          counting_ = &count;
        } else {
          tally_.Feed(fresh, got);
        }
      }
      if (fedAhead) {
        if (scanner_) changes_.swap(aheadChanges_[*fedAhead]);
      } else {
        Feed(fresh, got, offset, changes_);
      }
      nextChange_ = 0;
      offset += got;
      if (first && expected_ >= kReadAheadFrom) StartReadAhead(offset);
      if (probing_) continue;
      if (out_ == nullptr) {
        const bool start = utf8_ ? tally_.strays() > 0 : FindHighByte(block, 0, size) < size;
        if (!start) {
          // Copied as it is, its contexts still count for what follows.
          if (!changes_.empty()) context_ = changes_.back().context;
          if ((first && !edits_.empty()) || FindHighByte(block, 0, size) < size) {
            plainSoFar = false;
          }
          continue;
        }
        if (!plainSoFar) {
          // What came before is not to be copied as it is: find out what the file is first.
          probing_ = true;
          continue;
        }
        out_ = &target_.Start(blockOffset);
      }
      ConvertBlock(block, size, blockOffset);
      if (counting_ != nullptr) {
        if (stop_ == Stop::Probe) {
          tally_.Feed(block, size);  // the rest of it was not converted
        } else {
          tally_.AddBounds(count.high, count.pairs, block[0], block[size - 1]);
        }
        counting_ = nullptr;
      }
      if (stop_ == Stop::Declined) {
        std::get<Declined>(outcome_).bytesIn = offset;
        return PassEnd::Untouched;
      }
      if (stop_ == Stop::Probe) {
        // A question whose answer may not be needed: the file may be mixed.
        target_.Drop();
        out_ = nullptr;
        probing_ = true;
      }
    }
    readAhead_.reset();
    // A character cut by the end: its bytes are stray.
    if (carried_ > 0) {
      const unsigned char* cut = carry_.data();
      for (std::size_t k = 0; k < carried_ && stop_ == Stop::None; ++k) {
        ConvertByte(cut[k], false);
      }
      if (stop_ == Stop::Declined) {
        std::get<Declined>(outcome_).bytesIn = offset;
        return PassEnd::Untouched;
      }
    }
    bytesIn_ = offset;
    if (serverCode_) facts_.serverCodeHighBytes = serverCode_->highBytes();
    if (tallying) {
      Utf8Kind kind = tally_.Kind();
      std::uint64_t strays = tally_.strays();
      if (kind == Utf8Kind::NotSure) kind = ExactKind(strays);
      switch (kind) {
        case Utf8Kind::Ascii:
          outcome_ = NothingFound{offset};
          return PassEnd::Untouched;
        case Utf8Kind::Utf8:
          outcome_ = LeftAsUtf8{offset, 0};
          return PassEnd::Untouched;
        case Utf8Kind::Mixed:
          kind_ = Kind::Mixed;
          if (!page_->fixMixed) {
            outcome_ = LeftAsUtf8{offset, strays};
            return PassEnd::Untouched;
          }
          return PassEnd::FixMixed;
        case Utf8Kind::EightBit:
        case Utf8Kind::NotSure:
          kind_ = Kind::EightBit;
          break;
      }
      if (probing_) return PassEnd::Again;
    }
    if (out_ == nullptr) {
      outcome_ = NothingFound{offset};
      return PassEnd::Untouched;
    }
    return PassEnd::Complete;
  }

  // What only looks at the bytes read: the scanners, fed a block at file offset `offset`.
  void Feed(const unsigned char* data, std::size_t size, std::uint64_t offset,
            std::vector<ContextChange>& changes) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (scanner_) {
      changes.clear();
      scanner_->Feed(bytes, offset, changes);
    }
    if (serverCode_) serverCode_->Feed(bytes);
  }

  // A block read ahead, in order: its scan ahead kept where the page is between tags at its
  // start, else the block scanned again.
  void SettleScan(std::size_t slot, std::string_view bytes, std::uint64_t at) {
    Guess& guess = guesses_[slot];
    std::vector<ContextChange>& changes = aheadChanges_[slot];
    if (guess.after && scanner_->AtRest()) {
      changes.swap(guess.changes);
      *scanner_ = std::move(*guess.after);
    } else {
      changes.clear();
      scanner_->Feed(bytes, aheadOffset_ + at, changes);
    }
    guess.after.reset();
  }

  // The blocks after the first one (which ends at `offset`) are read and fed to the scanners
  // ahead, on threads of their own, where they can be had; the scanners are then those threads'
  // until the reading stops.
  void StartReadAhead(std::uint64_t offset) {
    aheadOffset_ = offset;
    ReadAhead::Work work;
    if (scanner_) {
      // Each block is scanned as soon as it is read by a scanner made new, as if the page were
      // between tags there, as it mostly is; in order, that scan is kept where the page is, and
      // the block scanned again where it is not.
      work.ahead = [this](std::size_t slot, const unsigned char* data, std::size_t size,
                          std::uint64_t at) {
        Guess& guess = guesses_[slot];
        try {
          guess.changes.clear();
          guess.after.emplace();
          guess.after->Feed(std::string_view(reinterpret_cast<const char*>(data), size),
                            aheadOffset_ + at, guess.changes);
        } catch (...) {
          guess.after.reset();  // no guess: the block is scanned in order
        }
      };
    }
    if (scanner_ || serverCode_) {
      // In order, the scan kept or made again, and the high bytes in server code counted: the
      // converting thread sets the pace of a dense page.
      work.inOrder = [this](std::size_t slot, const unsigned char* data, std::size_t size,
                            std::uint64_t at) {
        const std::string_view bytes(reinterpret_cast<const char*>(data), size);
        if (scanner_) SettleScan(slot, bytes, at);
        if (serverCode_) serverCode_->Feed(bytes);
      };
    }
    try {
      readAhead_.emplace(fs_, input_, path_, blockSize_, kCarryRoom, kReadPadding, std::move(work));
    } catch (const std::system_error&) {
      // No threads: this one reads, as for a small file.
    }
  }

  // Reads the whole file again, counting its characters and stray bytes exactly: Mixed or
  // EightBit, and the stray bytes.
  Utf8Kind ExactKind(std::uint64_t& strays) {
    fs_.Rewind(input_, path_);
    Utf8Tally exact(true);
    unsigned char* const block = buffer_.get() + kCarryRoom;
    for (;;) {
      const std::size_t got = fs_.Read(input_, path_, reinterpret_cast<char*>(block), blockSize_);
      if (got == 0) break;
      exact.Feed(block, got);
    }
    strays = exact.strays();
    return exact.Kind() == Utf8Kind::Mixed ? Utf8Kind::Mixed : Utf8Kind::EightBit;
  }

  // Picks the table and plans the label from the head; false when the chooser gives no table.
  bool Plan(const unsigned char* head, std::size_t size) {
    planned_ = true;
    const std::string_view bytes(reinterpret_cast<const char*>(head), size);
    if (recipe_.chooser != nullptr) {
      table_ = recipe_.chooser->Choose(bytes);
      if (table_ == nullptr) {
        outcome_ = NotChosen{size};
        return false;
      }
    }
    if (page_ != nullptr) {
      texts_ = &page_->texts->Of(*table_);
      markupSlots_ = &texts_->slots();
    } else {
      ownSlots_.emplace(*table_);
      markupSlots_ = &*ownSlots_;
    }
    if (utf8_) {
      LabelPlan plan = PlanUtf8Label(bytes, fileName_);
      edits_ = std::move(plan.edits);
      switch (plan.how) {
        case LabelPlan::How::Rewritten:
          facts_.label.how = LabelChange::How::Rewritten;
          break;
        case LabelPlan::How::Added:
          facts_.label.how = LabelChange::How::Added;
          break;
        case LabelPlan::How::None:
          facts_.label.how = LabelChange::How::None;
          break;
      }
      facts_.label.from = plan.from.value_or("");
    }
    return true;
  }

  // Converts a block, whose first byte is at `blockOffset` in the file, into the output: in
  // spans of one context, with the label's edits in the head.
  void ConvertBlock(const unsigned char* block, std::size_t size, std::uint64_t blockOffset) {
    std::size_t at = 0;
    while (at < size && stop_ == Stop::None && carried_ == 0) {
      while (nextChange_ < changes_.size() && changes_[nextChange_].offset <= blockOffset + at) {
        context_ = changes_[nextChange_++].context;
      }
      std::size_t end = size;
      if (nextChange_ < changes_.size()) {
        end = std::min<std::uint64_t>(end, changes_[nextChange_].offset - blockOffset);
      }
      if (nextEdit_ < edits_.size()) {
        const PageEdit& edit = edits_[nextEdit_];
        if (edit.offset <= blockOffset + at) {
          out_->Append(edit.text.data(), edit.text.size());
          at = std::max<std::uint64_t>(at, edit.offset + edit.length - blockOffset);
          ++nextEdit_;
          continue;
        }
        end = std::min<std::uint64_t>(end, edit.offset - blockOffset);
      }
      ConvertSpan(block, at, end, size);
      at = end;
    }
  }

  // Converts block[from, to), all in the current context.
  void ConvertSpan(const unsigned char* block, std::size_t from, std::size_t to, std::size_t size) {
    std::size_t i = from;
    if (context_ == TextContext::Markup && !fix_) {
      for (;;) {
        i = ConvertRun(block, i, to, *markupSlots_, *out_, counting_);
        if (i == to) return;
        Count(block, i);
        ConvertByte(block[i++], false);
        if (stop_ != Stop::None) return;
      }
    }
    for (;;) {
      const std::size_t high = FindHighByte(block, i, to);
      out_->Append(reinterpret_cast<const char*>(block) + i, high - i);
      if (high == to) return;
      i = high;
      if (fix_) {
        bool cut = false;
        const std::size_t length = Utf8CharacterAt(block, i, to, cut);
        if (length > 0) {
          out_->Append(reinterpret_cast<const char*>(block) + i, length);
          i += length;
          continue;
        }
        if (cut && to == size) {
          // Judged with the next block, which it is moved to the front of.
          carried_ = size - i;
          std::memcpy(carry_.data(), block + i, carried_);
          return;
        }
        ++facts_.strayBytes;
      }
      Count(block, i);
      ConvertByte(block[i], OddBackslashesBefore(block, i));
      ++i;
      if (stop_ != Stop::None) return;
    }
  }

  // Counts the high byte at block[at], converted off the fast loop, for the tally's bounds.
  void Count(const unsigned char* block, std::size_t at) {
    if (counting_ == nullptr) return;
    ++counting_->high;
    if (LeadAndTrail(block[at], block[at + 1])) ++counting_->pairs;
  }

  // Whether the bytes just before block[at] are an odd run of backslashes, the last of which
  // escapes the byte at `at` in a script or a style sheet.
  [[nodiscard]] bool OddBackslashesBefore(const unsigned char* block, std::size_t at) const {
    std::size_t run = 0;
    while (run < at && block[at - run - 1] == '\\') ++run;
    const bool odd = run % 2 == 1;
    return run == at ? odd != backslashBeforeBlock_ : odd;
  }

  // The careful path: one high byte in the current context. `escaped`: a backslash in the
  // text stands before it.
  void ConvertByte(unsigned char byte, bool escaped) {
    if (texts_ == nullptr) {
      if (const std::string* text = table_->Replacement(byte)) {
        out_->Append(text->data(), text->size());
        return;
      }
    } else {
      const PlaceTexts& texts = texts_->In(context_);
      const unsigned code = byte - 0x80u;
      if (texts.present[code]) {
        AppendInContext(texts.text[code], escaped);
        facts_.escaped += texts.escapes[code];
        return;
      }
    }
    if (!Ask(byte)) return;
    AppendInContext(UnknownByteText(byte, context_), escaped);
  }

  // A script's or style sheet's escape after a backslash of the text: that backslash, which
  // escaped the byte (\é is é in both), starts the escape instead of escaping its backslash.
  void AppendInContext(std::string_view text, bool escaped) {
    if (escaped && context_ != TextContext::Markup && !text.empty() && text.front() == '\\') {
      text.remove_prefix(1);
    }
    out_->Append(text.data(), text.size());
  }

  // Whether a byte the table lacks is converted anyway; sets the stop otherwise.
  bool Ask(unsigned char byte) {
    if (utf8_ && kind_ == Kind::Unknown) {
      // Not before the file is known: in a mixed file the byte may be part of a character that
      // stays, and a No would leave a file that can be fixed.
      stop_ = Stop::Probe;
      return false;
    }
    if (!prompter_.ConvertAnyway({shownPath_, byte, out_->length() + 1})) {
      outcome_ = Declined{byte, out_->length() + 1, 0};
      stop_ = Stop::Declined;
      return false;
    }
    return true;
  }

  enum class Stop { None, Declined, Probe };

  FileSystem& fs_;
  const FileHandle& input_;
  const std::string& path_;
  const std::uint64_t expected_;
  const TextRecipe& recipe_;
  std::string_view fileName_;
  Prompter& prompter_;
  const std::string& shownPath_;
  TextTarget& target_;
  Outcome& outcome_;
  PageFacts& facts_;

  const EntityTable* table_;
  const PageRules* page_;
  const bool utf8_;
  std::size_t blockSize_ = 0;
  std::size_t headSize_ = 0;
  std::unique_ptr<unsigned char[]> buffer_;
  std::optional<TextContext> wholeFile_;  // a file that is all one context
  bool countServerCode_ = false;
  bool planned_ = false;
  const PageTexts* texts_ = nullptr;
  std::optional<ReplacementSlots> ownSlots_;
  const ReplacementSlots* markupSlots_ = nullptr;
  std::vector<PageEdit> edits_;
  Kind kind_ = Kind::Unknown;
  std::uint64_t bytesIn_ = 0;

  // The pass under way.
  bool fix_ = false;
  Output* out_ = nullptr;
  bool probing_ = false;  // reading on only to learn what the file is
  Stop stop_ = Stop::None;
  std::size_t nextEdit_ = 0;
  TextContext context_ = TextContext::Markup;
  std::optional<HtmlContextScanner> scanner_;
  std::optional<ServerCodeCounter> serverCode_;
  std::vector<ContextChange> changes_;
  std::size_t nextChange_ = 0;
  Utf8Tally tally_;
  HighByteCount* counting_ = nullptr;  // where the block being converted counts its high bytes
  std::size_t carried_ = 0;
  std::array<unsigned char, kCarryRoom> carry_{};  // its bytes
  // Whether an odd run of backslashes ends the block before this one, and this one.
  bool backslashBeforeBlock_ = false;
  bool backslashAfterBlock_ = false;
  // The changes of each block fed ahead, by buffer, and where the reading ahead starts.
  std::array<std::vector<ContextChange>, ReadAhead::kBlocks> aheadChanges_;
  std::uint64_t aheadOffset_ = 0;
  // A block's scan by a scanner made new: its changes and that scanner after it.
  struct Guess {
    std::vector<ContextChange> changes;
    std::optional<HtmlContextScanner> after;
  };
  std::array<Guess, ReadAhead::kBlocks> guesses_;
  std::optional<ReadAhead> readAhead_;  // last: it reads through the references above
};

}  // namespace

std::optional<std::uint64_t> ConvertText(FileSystem& fs, const FileHandle& input,
                                         const std::string& path, std::uint64_t expected,
                                         const TextRecipe& recipe, std::string_view fileName,
                                         Prompter& prompter, const std::string& shownPath,
                                         TextTarget& target, Outcome& outcome, PageFacts& facts) {
  TextConversion conversion(fs, input, path, expected, recipe, fileName, prompter, shownPath,
                            target, outcome, facts);
  return conversion.Run();
}

}  // namespace veltorin
