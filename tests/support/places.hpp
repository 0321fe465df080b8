#pragma once

#include <string>

#include "fs/fs.hpp"

namespace veltorin::test {

// Where a step on `path` acts: its folder held (links on the way followed), the name as given,
// whatever is there (nothing, or a link).
[[nodiscard]] inline Place PlaceAt(FileSystem& fs, const std::string& path) {
  return {fs.OpenFolder(FolderOf(path)), NameOf(path)};
}

}  // namespace veltorin::test
