#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/conversion.hpp"
#include "engine/entity_table.hpp"
#include "engine/output_buffer.hpp"
#include "engine/page_texts.hpp"
#include "fs/fs.hpp"

namespace veltorin {

// How a page is converted beyond its table: where in the page a byte stands, and what form the
// text takes. Without them (the window), every high byte becomes its table's text.
struct PageRules {
  OutputForm to = OutputForm::Entities;
  // Script and style found by the HTML rules; otherwise every byte takes its markup text.
  bool markup = true;
  // With UTF-8 output: a file that is valid UTF-8 but for stray bytes keeps its characters and
  // converts the stray bytes; otherwise it is left as it is.
  bool fixMixed = false;
  // Each table's texts in the form `to`, made once for the run.
  const PageTextsCatalog* texts = nullptr;
};

// What a file is converted with: a table, or a chooser that picks one from the file's first
// bytes; and, for the batch command, the page rules.
struct TextRecipe {
  const EntityTable* table = nullptr;
  TableChooser* chooser = nullptr;
  const PageRules* page = nullptr;
};

// Where the converted text of a file goes: a scratch file, or a comparison with a file.
class TextTarget {
 public:
  virtual ~TextTarget() = default;
  // The text starts; its first `plainPrefix` bytes are the input's own. Returns the output for
  // the rest of it.
  virtual Output& Start(std::uint64_t plainPrefix) = 0;
  // What was started goes: the text is made over, or there is none.
  virtual void Drop() = 0;
  // Whether the text may start at the first byte to convert, the bytes before it copied as they
  // are; otherwise it starts with the file.
  [[nodiscard]] virtual bool SkipsPlainStart() const { return true; }
};

// Converts the open file `input` (`path`; `expected` bytes long, as a hint) into `target`,
// putting each byte its table lacks to `prompter` (which shows `shownPath`). `fileName` is the
// name of the file the text is for (a backup's is its file's): it tells script and style files.
// Returns the bytes read when the whole converted text stands in the target's output (not yet
// finished); otherwise the target is dropped and `outcome` says why there is nothing to put in
// place. `facts` gets what the page rules did. Failures are thrown.
[[nodiscard]] std::optional<std::uint64_t> ConvertText(
    FileSystem& fs, const FileHandle& input, const std::string& path, std::uint64_t expected,
    const TextRecipe& recipe, std::string_view fileName, Prompter& prompter,
    const std::string& shownPath, TextTarget& target, Outcome& outcome, PageFacts& facts);

}  // namespace veltorin
