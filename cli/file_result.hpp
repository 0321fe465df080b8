#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "detect/charset_detect.hpp"
#include "engine/conversion.hpp"

namespace veltorin {

// What came of one file, as the report and the status line count it.
enum class FileVerdict {
  Converted,  // (or, in a dry run, would be)
  Restored,   // its backup put back (or, in a dry run, would be)
  Unchanged,  // nothing to do
  Skipped,    // left as it is: a byte its table lacks, its table not clear, ...
  Failed,     // a step failed; the file stands as it was
  NotFound,   // a path given that names no file or folder (counted failed)
  Stopped,    // left alone because the run was stopped: no line, not counted
};

// A warning that comes with a file's line.
struct FileNote {
  enum class Kind {
    ServerCode,     // high bytes inside <?php ?> or <% %> code became entities
    ServerCharset,  // an .htaccess still makes the server send the old charset
  };
  Kind kind = Kind::ServerCode;
  std::uint64_t highBytes = 0;  // ServerCode
  // ServerCharset: the .htaccess, as reports show it, the line of its directive that sets the
  // charset, the directive as written and the charset.
  std::string path;
  std::size_t line = 0;
  std::string directive;
  std::string charset;
};

// One file's result, made by the step that handled it and reported in turn.
struct FileResult {
  FileResult() = default;
  FileResult(FileVerdict verdict, std::string path, std::string detail = {})
      : verdict(verdict), path(std::move(path)), detail(std::move(detail)) {}

  FileVerdict verdict = FileVerdict::Failed;
  std::string path;
  std::string detail;  // why it was skipped or failed; a note after a converted file's path
  bool utf8 = false;   // unchanged: the file is UTF-8 text already
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::optional<unsigned> byte;  // skipped for a byte the table lacks, at `position`
  std::uint64_t position = 0;
  // With -c auto and --detect: the table chosen for the file ("" when none), how, and how sure.
  std::string charset;
  std::optional<detect::CharsetVerdict::How> how;
  int confidence = 0;
  std::string bestGuess;  // unsure: the likeliest table ("" when none fits)
  // --detect's line ("detected: PATH: " and `detail`), counted by its verdict (Unchanged, or
  // Skipped where -c auto would skip the file).
  bool detected = false;
  // A converted file: what the page rules did; with UTF-8 output its label is reported.
  std::optional<PageFacts> page;
  std::vector<FileNote> notes;
  std::string json;  // with --json, the line as made by the worker (empty: not made)
};

}  // namespace veltorin
