#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltorin {

// The JSON Lines report, format 2: every object starts with "type", "file" or "summary".
// One file's object:
//   {"type":"file","path":P,"outcome":O,"charset":C,"bytes_in":N,"bytes_out":N}
// with "byte" and "position" after them for a skip and "reason" for a failure, any other skip
// and a file left unchanged as UTF-8 text ("utf-8"), then the run's "to" and "markup", and for
// a converted file "escaped" (characters given a JavaScript or CSS escape), with UTF-8 output
// "label", and "notes" where there are any. P is {"text":"..."} for a path that is valid UTF-8,
// else {"bytes":"BASE64"} with its exact bytes. A run that chooses a table for each file adds
// "how" after "charset" (null where no table was chosen), and for an unsure file "best_guess"
// (null when no table fits) and "confidence". A --detect line is
// {"type":"file","path":P,"charset":C or null,"how":H,"confidence":N}, "best_guess" before
// "confidence" when unsure; a file that fails in a --detect run is
// {"type":"file","path":P,"charset":null,"how":"failed","reason":R}.
// A converted file's label with UTF-8 output: "label":{"from":NAME or null,"how":HOW}.
struct JsonLabel {
  std::optional<std::string_view> from;
  std::string_view how;  // rewritten, added, none
};

// A note: {"kind":"server-code","high_bytes":N} or {"kind":"htaccess","path":P,"line":N,
// "directive":D,"charset":C}.
struct JsonNote {
  std::string_view kind;
  std::uint64_t highBytes = 0;
  std::string_view path;
  std::uint64_t line = 0;
  std::string_view directive;
  std::string_view charset;
};

struct JsonFileLine {
  std::string_view path;
  std::string_view outcome;  // converted, unchanged, skipped, failed, would-convert, restored...
  std::optional<std::string_view> charset;  // none: null
  std::optional<std::string_view> how;      // declared, statistics, utf-8, ascii, unsure
  bool detect = false;  // a --detect line: only path, charset, how and what follows
  // Unsure: the likeliest table ("" when none fits: null).
  std::optional<std::string_view> bestGuess;
  std::optional<int> confidence;
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::optional<unsigned> byte;            // skipped for a byte the table lacks
  std::optional<std::uint64_t> position;   // its position, as the question shows it
  std::optional<std::string_view> reason;  // failed, or skipped for another reason
  std::optional<std::string_view> to;      // entities, utf-8
  std::optional<std::string_view> markup;  // html, none
  std::optional<std::uint64_t> escaped;
  std::optional<JsonLabel> label;
  std::vector<JsonNote> notes;
};

// The summary object, the report's last line:
//   {"type":"summary","summary":{"converted":N,"unchanged":N,"skipped":N,"failed":N,"format":2}}
// with "restored" after "converted" in a restore run.
inline constexpr int kJsonFormat = 2;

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
