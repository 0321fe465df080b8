#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli/file_result.hpp"
#include "engine/convert_text.hpp"
#include "engine/entity_table.hpp"
#include "fs/fs.hpp"

namespace veltorin {

// What undoing one file's conversion came to.
struct RestoreOutcome {
  enum class Kind {
    Restored,        // FILE holds FILE.BAK's bytes, and FILE.BAK is gone
    NoBackup,        // no FILE.BAK: nothing to undo
    NotConversion,   // FILE is not the conversion of FILE.BAK: both left as they are
    BackupNotAFile,  // FILE.BAK is a link, a folder, a pipe or a device: both left as they are
    Failed,          // a step failed (see `failure`): FILE as it was, or restored
  };
  Kind kind = Kind::Failed;
  std::uint64_t bytesIn = 0;         // bytes of FILE compared
  std::uint64_t bytesOut = 0;        // bytes of FILE.BAK, FILE's content if restored
  std::string backupKind;            // BackupNotAFile: what FILE.BAK is ("a symbolic link")
  std::optional<FileError> failure;  // Failed: what failed
  // Restored: FILE.BAK could not be removed, or the folder not flushed, after FILE was restored.
  std::optional<FileError> afterFailure;
};

// Undoes the conversion of the file at `place` made as `recipe` says, as a conversion backwards.
// When FILE is exactly what converting FILE.BAK gives (a byte the table lacks taken as &#xHH;,
// the one answer that converts; with UTF-8 output a mixed file's stray bytes converted), FILE.BAK's
// bytes are written to a scratch file beside FILE, which is given FILE's current mode, owner,
// group, ACL and attributes, flushed, and renamed over FILE if FILE and FILE.BAK are still what was
// compared ("changed while being restored" otherwise); then FILE.BAK is removed and the folder
// flushed. FILE is locked as a conversion locks it meanwhile, so no conversion of it runs at the
// same time. FILE.BAK must be a regular file; a link there is never followed. A FILE that already
// holds FILE.BAK's bytes (a restore stopped after its rename) only has FILE.BAK removed.
[[nodiscard]] RestoreOutcome RestoreFromBackup(FileSystem& fs, const TextRecipe& recipe,
                                               const Place& place);

// The backup's name beside `path`.
[[nodiscard]] std::string BackupPathOf(const std::string& path);

// The restore as a step of the batch command: the file at `place` (`path` as reports show it)
// restored as `recipe` says, as its line; `conversion` names what FILE was expected to be the
// conversion with ("CP1252 (--to utf-8 --markup html)"), once the backup was read. A restore a
// stop ended is Stopped.
[[nodiscard]] FileResult RestoreFile(FileSystem& fs, const TextRecipe& recipe, const Place& place,
                                     const std::string& path,
                                     const std::function<std::string()>& conversion);

}  // namespace veltorin
