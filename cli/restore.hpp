#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/entity_table.hpp"
#include "engine/fs/fs.hpp"

namespace veltorin {

// What undoing one file's conversion came to.
struct RestoreOutcome {
  enum class Kind {
    Restored,  // FILE.BAK took FILE's place
    NoBackup,  // no FILE.BAK: nothing to undo
    Changed,   // FILE is not the conversion of FILE.BAK: both left as they are
    Failed,    // a step failed (see `failure`): both left as they are
  };
  Kind kind = Kind::Failed;
  std::uint64_t bytesIn = 0;   // bytes of FILE compared
  std::uint64_t bytesOut = 0;  // bytes of FILE.BAK, FILE's content if restored
  std::exception_ptr failure;
};

// Undoes the conversion of `path` with `table`: when FILE is exactly what converting FILE.BAK
// gives (a byte the table lacks taken as &#xHH;, the one answer that converts), FILE.BAK is
// flushed and renamed over FILE in one atomic step, and the folder flushed. FILE is locked as a
// conversion locks it meanwhile, so no conversion of it runs at the same time.
[[nodiscard]] RestoreOutcome RestoreFromBackup(FileSystem& fs, const EntityTable& table,
                                               const std::string& path);

// The backup's name beside `path`.
[[nodiscard]] std::string BackupPathOf(const std::string& path);

}  // namespace veltorin
