#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fs/fs.hpp"

namespace veltorin {

class EntityTable;

// The options of a conversion, each read at the moment it decides something, so a front end
// may hand over live values (the window's check boxes) as well as fixed ones.
class ConversionOptions {
 public:
  virtual ~ConversionOptions() = default;
  // Keep the unconverted file as FILE.BAK; read once a file's converted text is complete.
  [[nodiscard]] virtual bool Backup() const = 0;
  // Walk sub-folders; read once per folder, after its files.
  [[nodiscard]] virtual bool Subfolders() const = 0;
  // The comma-separated extensions to convert in a folder; read once per file that has one.
  [[nodiscard]] virtual std::string Extensions() const = 0;
};

// Options that stay as they were set.
struct FixedOptions : ConversionOptions {
  FixedOptions(bool backup, bool subfolders, std::string extensions)
      : backup(backup), subfolders(subfolders), extensions(std::move(extensions)) {}
  [[nodiscard]] bool Backup() const override { return backup; }
  [[nodiscard]] bool Subfolders() const override { return subfolders; }
  [[nodiscard]] std::string Extensions() const override { return extensions; }

  bool backup;
  bool subfolders;
  std::string extensions;
};

// A byte the table lacks, as the question about it shows it.
struct UnknownByte {
  const std::string& path;
  unsigned char byte;
  std::uint64_t position;  // in the converted text so far, counted from 1
};

// The one question of a conversion: convert a byte the table lacks anyway (as &#xHH;), or
// leave the file as it is.
class Prompter {
 public:
  virtual ~Prompter() = default;
  [[nodiscard]] virtual bool ConvertAnyway(const UnknownByte& question) = 0;
};

// Picks a file's table from the file's own first bytes, which are read once for the choice and
// the conversion while the file is open and locked: the table fits the bytes it converts.
class TableChooser {
 public:
  virtual ~TableChooser() = default;
  // How much of the start of the file the choice looks at (all of a smaller file).
  [[nodiscard]] virtual std::size_t HeadBytes() const = 0;
  // The table to convert with, or nullptr to leave the file as it is (NotChosen).
  [[nodiscard]] virtual const EntityTable* Choose(std::string_view head) = 0;
};

// What became of a page's charset label in UTF-8 output.
struct LabelChange {
  enum class How { None, Rewritten, Added };
  How how = How::None;
  std::string from;  // Rewritten: the charset the label named, as the page spelt it
};

// What the page rules did to a converted file's text.
struct PageFacts {
  LabelChange label;
  std::uint64_t escaped = 0;              // characters given a JavaScript or CSS escape
  std::uint64_t serverCodeHighBytes = 0;  // high bytes inside <?php ?> or <% %> code
  std::uint64_t strayBytes = 0;           // stray bytes converted in a mixed file
};

// What a conversion of one file came to: one of these.

// The converted text took the file's place.
struct Converted {
  std::uint64_t bytesIn = 0;   // bytes read from the file
  std::uint64_t bytesOut = 0;  // bytes of converted text
  // The file's other names (hard links), which keep the unconverted text: the converted text is
  // a new file, as a rewrite in place could not be undone after a failure.
  std::uint64_t otherNames = 0;
  // The flush after the rename failed: the file was replaced; the rename may not survive a
  // power loss.
  std::optional<FileError> flushFailure;
  PageFacts page;
};
// No byte to convert: the file is untouched.
struct NothingFound {
  std::uint64_t bytesIn = 0;
};
// A question was answered No: the file is untouched.
struct Declined {
  unsigned char byte = 0;      // the byte answered No
  std::uint64_t position = 0;  // its position as the question showed it
  std::uint64_t bytesIn = 0;
};
// The chooser gave no table: the file is untouched.
struct NotChosen {
  std::uint64_t bytesIn = 0;
};
// With UTF-8 output, the file is UTF-8 already (no stray bytes), or valid UTF-8 but for
// `strayBytes` that are not to be fixed: the file is untouched.
struct LeftAsUtf8 {
  std::uint64_t bytesIn = 0;
  std::uint64_t strayBytes = 0;
};
// The steps of a conversion of FILE, each by what it does to the user's files. The converted text
// is made under a scratch name and takes FILE.TMP's name only where a failure leaves it there.
enum class FileStep {
  Convert,       // no one step (memory ran out)
  Read,          // opening, locking and reading FILE
  CreateTemp,    // creating FILE.TMP for the converted text
  WriteTemp,     // writing the converted text, with FILE's permissions and attributes
  DeleteTemp,    // deleting an earlier FILE.TMP
  DeleteBackup,  // deleting an earlier FILE.BAK
  MakeBackup,    // keeping the unconverted file as FILE.BAK
  DeleteFile,    // deleting the unconverted FILE (no backup kept)
  Replace,       // putting the converted text in FILE's place
};

// A step failed: the file stands as before. The error names the file (its `file`); the error's
// own path may be a scratch file's, which only `step` names for the user.
struct Failed {
  FileError error;
  FileStep step = FileStep::Convert;
  bool tempLeft = false;    // FILE.TMP holds the complete converted text
  bool backupLeft = false;  // FILE.BAK, made by this conversion, is the unconverted file
};

using Outcome = std::variant<Failed, Converted, NothingFound, Declined, NotChosen, LeftAsUtf8>;

// The bytes read from the file, whatever the outcome (none for a failure).
[[nodiscard]] std::uint64_t BytesIn(const Outcome& outcome);

}  // namespace veltorin
