#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltorin {

// One file's object of the JSON Lines report:
//   {"path":P,"outcome":O,"charset":C,"bytes_in":N,"bytes_out":N}
// with "byte" and "position" after them for a skip and "reason" for a failure. P is
// {"text":"..."} for a path that is valid UTF-8, else {"bytes":"BASE64"} with its exact bytes.
// A run that chooses a table for each file adds "how" after "charset" (null where no table was
// chosen); a --detect line is {"path":P,"charset":C or null,"how":H,"confidence":N}.
struct JsonFileLine {
  std::string_view path;
  std::string_view outcome;  // converted, unchanged, skipped, failed, would-convert, restored...
  std::optional<std::string_view> charset;  // none: null
  std::optional<std::string_view> how;      // declared, statistics, utf-8, ascii, unsure
  std::optional<int> confidence;            // a --detect line: it has only path, charset, how
                                            // and this
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::optional<unsigned> byte;            // skipped for a byte the table lacks
  std::optional<std::uint64_t> position;   // its position, as the question shows it
  std::optional<std::string_view> reason;  // failed, or skipped for another reason
};

// The summary object, the report's last line:
//   {"summary":{"converted":N,"unchanged":N,"skipped":N,"failed":N,"format":1}}
// with "restored" after "converted" in a restore run.
struct JsonSummary {
  std::uint64_t converted = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::optional<std::uint64_t> restored;
};

// Appends the line, its LF included, to `out`.
void AppendJsonLine(std::string& out, const JsonFileLine& line);
void AppendJsonSummary(std::string& out, const JsonSummary& summary);

// `text` as a JSON string, quotes included: '"', '\\' and every control character escaped
// (\b \f \n \r \t, else \u00XX). Bytes that are not UTF-8 become U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

// Standard base64 with padding.
[[nodiscard]] std::string Base64(std::string_view bytes);

}  // namespace veltorin
