#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/shard.hpp"
#include "cli/terminal_prompter.hpp"

namespace CLI {
class App;
}

namespace veltorin {

inline constexpr const char* kProgramName = "veltorin-convert";

// The batch command's options, as its command line sets them.
struct Options {
  std::string charset = "CP1252";  // kAutoCharset: a table for each file from its own evidence
  bool detect = false;             // only report each file's table
  std::string charsetDir;
  bool listCharsets = false;
  std::string extensions = "html,htm,php,asp,aspx";
  bool subfolders = true;
  bool backup = true;
  std::string unknown;  // empty: by whether the input is a terminal
  bool dryRun = false;
  unsigned jobs = 0;  // 0: the processors the process may use
  bool quiet = false;
  bool skipUtf8 = true;        // UTF-8 text left as it is, not garbled by a table
  bool folderAffinity = true;  // a free worker takes a batch of a folder no other worker is in
  std::vector<std::string> paths;
  std::string filesFrom;  // empty: no list; "-": standard input
  bool nullSeparated = false;
  std::optional<Shard> shard;
  bool json = false;
  std::optional<bool> progress;  // empty: by whether standard error is a terminal
  bool progressFlag = false;     // the flag as given, when it is
  bool restore = false;
  std::string markup = "html";  // "none": every high byte its table text, scripts and styles too
  std::string to = "entities";  // "utf-8": UTF-8 text, the page's label rewritten
  bool fixMixed = false;
};

// Defines every option of the command on `app`, each filling its field of `options`.
void DefineOptions(CLI::App& app, Options& options);

// The answer to a byte a table lacks: the option's, else asked where the input is a terminal
// and skipped elsewhere.
[[nodiscard]] UnknownByteAnswer ChosenAnswer(const std::string& option, bool inIsTerminal);
// Jobs: the option's (0: the processors the process may use), one where questions are asked
// (one at a time, in walk order).
[[nodiscard]] unsigned ChosenJobs(unsigned option, UnknownByteAnswer answer);

}  // namespace veltorin
