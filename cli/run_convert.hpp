#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace veltorin {

// Exit status of the batch command.
inline constexpr int kExitAllDone = 0;      // every file converted or unchanged
inline constexpr int kExitSomeNotDone = 1;  // at least one file skipped or failed
inline constexpr int kExitCouldNotRun = 2;  // a usage error, a charset that does not load

// The batch command `veltorin-convert`: `args` without the program name. Lines and the summary
// go to `out`, errors and questions to `err`; answers are read from `in`. `inIsTerminal` picks
// the default answer to a byte the table lacks (ask on a terminal, else skip).
int RunConvert(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err, bool inIsTerminal);

// Which of the standard streams are terminals: `in` as above; `err` turns the status line on
// by default (`errWidth` its columns); `out` makes the status line step aside for each line.
struct Terminals {
  bool in = false;
  bool out = false;
  bool err = false;
  unsigned errWidth = 0;
};
int RunConvert(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err, const Terminals& terminals);

}  // namespace veltorin
