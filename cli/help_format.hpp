#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace veltorin {

// The columns --help fills: COLUMNS when it holds a number (`columns`, null when it is not set),
// no fewer than 40, else 80.
[[nodiscard]] std::size_t HelpWidth(const char* columns);

// `line` broken at blanks into lines of at most `width` columns, each ending with a new line:
// the first goes on from `startColumn` (what stands before it is the caller's), the others start
// with `indent` blanks. A word longer than a line is cut.
[[nodiscard]] std::string WrapLine(std::string_view line, std::size_t width, std::size_t indent,
                                   std::size_t startColumn);

// Gives `app` a help of at most `width` columns: option texts wrapped beside their names, the
// description and the footer wrapped line by line (a line's leading blanks kept for the lines it
// breaks into), and each flag that has a --no- form shown without CLI11's "{false}".
void FormatHelp(CLI::App& app, std::size_t width);

}  // namespace veltorin
