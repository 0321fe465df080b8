#pragma once

#include <sys/stat.h>

#include <string>

#include "engine/conversion.hpp"
#include "engine/prepare.hpp"
#include "fs/atomic_file.hpp"
#include "fs/fs.hpp"

namespace veltorin {

// How far ReplaceWithConverted came: the step it was at, and which files beside FILE it left.
struct ReplaceProgress {
  FileStep step = FileStep::WriteTemp;
  bool tempLeft = false;    // FILE.TMP holds the complete converted text
  bool backupLeft = false;  // FILE.BAK, made here, is the unconverted file
};

// Puts the complete converted text in place of FILE with one atomic rename, after the backup
// (FILE.BAK, when the options keep one), so FILE is at every moment either the old or the new
// text and, on the way, no name but the scratch file's is added. When a step fails, the
// converted text is left as FILE.TMP. The new text must be on the disk before the old one is
// touched: it is flushed here unless `flushed`. When FILE is no longer the file that was read
// whole (another program replaced, wrote to or resized it), nothing is changed, the scratch
// file is removed and the failure says "changed while being converted". `progress`, when given,
// tells after a failure where it came.
void ReplaceWithConverted(FileSystem& fs, const ConversionOptions& options,
                          PreparedConversion& prepared, bool flushed,
                          ReplaceProgress* progress = nullptr);

// Flushes the folder's entries after renames in it, so they survive a power loss; where the
// folder cannot be opened (one that may be entered and written but not read), through the file
// system of `file`, a file in that folder.
void FlushRenames(FileSystem& fs, const FolderRef& folder, const FileHandle& file,
                  const std::string& path);

}  // namespace veltorin
