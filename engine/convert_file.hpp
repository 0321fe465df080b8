#pragma once

#include <string>
#include <vector>

#include "engine/conversion.hpp"
#include "engine/convert_text.hpp"
#include "engine/entity_table.hpp"
#include "fs/fs.hpp"

namespace veltorin {

// Converts the file at `place` in place with `table`: every byte 0x80-0xFF becomes its
// replacement, a byte the table lacks is put to `prompter` (which shows `path`, the caller's name
// for the file), and the converted text takes the file's place (FILE.BAK kept when the options
// say so). After a failure the file stands unchanged; the failure is in the outcome, never
// thrown.
[[nodiscard]] Outcome ConvertInPlace(FileSystem& fs, const EntityTable& table,
                                     const ConversionOptions& options, Prompter& prompter,
                                     const Place& place, const std::string& path);

// What ended the conversion of the file the caller names `path`, inside a catch block.
[[nodiscard]] Failed FailedConversion(const std::string& path);

// One file of a batch: where it is (for a link, the file it leads to), the path reports show,
// its table, who answers its questions, its options, and, afterwards, what its conversion came
// to. With a chooser, the chooser picks the table from the file's first bytes instead; with
// page rules, they say how the page is converted.
struct BatchFile {
  Place place;
  std::string path;
  const EntityTable* table = nullptr;
  Prompter* prompter = nullptr;
  const ConversionOptions* options = nullptr;
  Outcome outcome;
  TableChooser* chooser = nullptr;
  const PageRules* page = nullptr;
};

// Converts the files, each as ConvertInPlace does (the same questions and end states), in fewer
// waits for the disk: every file's text is written and its write-back started before any is
// flushed; then each text is flushed and put in place, and the renames flushed once per folder.
// Many small files on one file system are flushed instead with one flush of it before the renames
// and one after. Each file's new text is still on the disk before its original is touched. A
// failure ends only its own file's conversion, except that a failed flush of a whole file system
// before the renames fails every file it was to cover; a file once replaced counts as converted.
// The paths must name different files: a file's second name would wait for the lock its first
// one holds.
void ConvertBatch(FileSystem& fs, std::vector<BatchFile>& files);

}  // namespace veltorin
