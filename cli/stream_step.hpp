#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "cli/auto_charset.hpp"
#include "cli/options.hpp"
#include "engine/convert_text.hpp"
#include "engine/entity_table.hpp"

namespace veltorin {

// The PATH that names standard input, converted to standard output.
inline constexpr const char* kStreamPath = "-";

// Whether the options name standard input as their PATH.
[[nodiscard]] bool ConvertsStream(const Options& options);

// Why the options cannot convert standard input (a line for standard error, without the
// program's name), or nothing when they can.
[[nodiscard]] std::optional<std::string> StreamProblem(const Options& options, bool inClosed);

// Converts `in` to `out` as a file is converted, block by block in bounded memory: with the
// table, or with -c auto (`autoCharsets`) the table of the verdict on the first 16 MiB. Text
// that is left as it is (UTF-8, ASCII, no table chosen) is copied as it is. What else came of it
// is said on `err`. Returns the exit status; `outputProblem` gets the reason when `out` could not
// be written.
[[nodiscard]] int ConvertStream(const Options& options, const EntityTable& table,
                                const AutoCharsets* autoCharsets, const PageRules& page,
                                std::istream& in, std::ostream& out, std::ostream& err,
                                std::string& outputProblem);

// --detect of standard input: the verdict on its first 16 MiB, as the report's line and summary
// on `out`. Returns the exit status.
[[nodiscard]] int DetectStream(const Options& options, const AutoCharsets& charsets,
                               std::istream& in, std::ostream& out);

}  // namespace veltorin
