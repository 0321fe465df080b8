#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/entity_table.hpp"
#include "fs/fs.hpp"

namespace veltorin {

// The charset names in a folder of tables: its regular files, in natural order (NaturalLess:
// ISO-8859-2 before ISO-8859-10). Throws FsError when the folder cannot be listed.
[[nodiscard]] std::vector<std::string> ListCharsets(FileSystem& fs, const std::string& folder);

// How loading a table went.
struct CharsetLoad {
  enum class Status {
    Loaded,
    BadName,       // not a plain file name inside the folder
    OpenFailed,    // the table is untouched
    ReadFailed,    // the table holds the lines before the failure
    DuplicateKey,  // the table holds the lines before `line`
  };
  Status status = Status::Loaded;
  std::optional<FsError> error;  // OpenFailed, ReadFailed
  std::size_t line = 0;          // DuplicateKey: the line of the second occurrence, from 1
  std::string key;               // DuplicateKey

  [[nodiscard]] bool loaded() const { return status == Status::Loaded; }
};

// Loads the table `name` of `folder` into `table`: each line with a TAB is a key (the text
// before the first TAB) and its value (the rest); other lines are skipped. The table is emptied
// only once the file is open, so a file that does not open leaves it as it was.
[[nodiscard]] CharsetLoad LoadCharsetTable(FileSystem& fs, const std::string& folder,
                                           const std::string& name, EntityTable& table);

}  // namespace veltorin
