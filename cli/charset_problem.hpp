#pragma once

#include <string>

#include "engine/charset_table.hpp"

namespace veltorin {

// Which folder was searched for the table `name` and why it did not load, as one line: "Searched
// FOLDER: REASON" (the folder is missing or no folder, the file does not open, a code comes twice).
[[nodiscard]] std::string CharsetProblem(FileSystem& fs, const std::string& folder,
                                         const std::string& name, const CharsetLoad& load);

}  // namespace veltorin
