/*
 * Prefixes each line of a message with the program's name.
 */
#include "cli/error_lines.hpp"

#include "cli/options.hpp"

namespace veltorin {

std::string ErrorLines(std::string_view text) {
  std::string lines;
  if (text.empty()) return std::string(kProgramName) + ": \n";
  // A final line break adds no extra line: "a\n" leaves nothing after its first round.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    lines.append(kProgramName).append(": ").append(line).append("\n");
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace veltorin
