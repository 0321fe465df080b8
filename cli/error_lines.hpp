#pragma once

#include <string>
#include <string_view>

namespace veltorin {

// `text` with "veltorin-convert: " before each of its lines, each ending with a new line: a
// message in several lines still says whose it is on every line, as scripts and logs read it.
[[nodiscard]] std::string ErrorLines(std::string_view text);

}  // namespace veltorin
