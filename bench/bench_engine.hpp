#pragma once

#include <string>

#include "engine/charset_table.hpp"
#include "engine/conversion.hpp"

namespace veltorin::bench {

// Loads the table at `path` (a charset file); false when it does not load.
[[nodiscard]] inline bool LoadTable(const std::string& path, EntityTable& table) {
  FileSystem fs;
  return LoadCharsetTable(fs, FolderOf(path), NameOf(path), table).loaded();
}

// Answers every question without a user: a byte the table lacks is converted anyway.
class YesPrompter : public Prompter {
 public:
  [[nodiscard]] bool ConvertAnyway(const UnknownByte& /*question*/) override {
    ++questions;
    return true;
  }
  unsigned long long questions = 0;
};

}  // namespace veltorin::bench
