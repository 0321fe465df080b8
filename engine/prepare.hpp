#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "engine/conversion.hpp"
#include "engine/convert_text.hpp"
#include "engine/entity_table.hpp"
#include "fs/atomic_file.hpp"
#include "fs/fs.hpp"

namespace veltorin {

// A file whose converted text stands complete in a scratch file beside it, not yet in place.
// The file stays open and locked until this goes; the scratch file, unless put in place, goes
// too.
struct PreparedConversion {
  Place place;
  std::string path;  // the place's path, as reports show it
  FileHandle input;
  AtomicFile converted;
  struct stat original;
  std::uint64_t bytesIn;
  std::uint64_t bytesOut;
  PageFacts page;
};

// The names of the file besides the one converted, as it was opened.
[[nodiscard]] inline std::uint64_t OtherNames(const struct stat& original) {
  return original.st_nlink > 1 ? static_cast<std::uint64_t>(original.st_nlink) - 1 : 0;
}

// Reads the file, asks about each byte the table lacks and writes the converted text to a
// scratch file beside it, whose write-back is started. With a chooser, the table is the one it
// picks from the file's first bytes. When there is nothing to put in place, returns nothing and
// says why in `outcome` (NothingFound, Declined, NotChosen or LeftAsUtf8). Failures are thrown.
// `place` is the file itself (no link); the question shows `shownPath`, the name the caller has
// for it.
[[nodiscard]] std::optional<PreparedConversion> Prepare(FileSystem& fs, const TextRecipe& recipe,
                                                        Prompter& prompter, const Place& place,
                                                        const std::string& shownPath,
                                                        Outcome& outcome);

// Opens the file and holds a lock on it until the conversion ends, so two conversions of one
// file (two runs over one tree) cannot both take the original as their backup. A file replaced
// between the open and the lock is opened again; one that became a symbolic link meanwhile
// fails with `changed` (the file was changed while being converted or restored).
[[nodiscard]] FileHandle OpenAndLock(FileSystem& fs, const Place& place, std::error_code changed);

}  // namespace veltorin
