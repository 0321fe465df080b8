#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/batch_file_system.hpp"

namespace veltorin {

using BatchFileSystemFactory =
    std::function<std::unique_ptr<BatchFileSystem>(ScratchRegistry&, const RunStop&)>;

// Exit status of the batch command.
inline constexpr int kExitAllDone = 0;      // every file converted or unchanged
inline constexpr int kExitSomeNotDone = 1;  // at least one file skipped or failed
inline constexpr int kExitCouldNotRun = 2;  // a usage error, a charset that does not load

// Which of the standard streams are terminals: `in` picks the default answer to a byte the
// table lacks (ask on a terminal, else skip); `err` turns the status line on by default
// (`errWidth` its columns); `out` makes the status line step aside for each line.
struct Terminals {
  bool in = false;
  bool out = false;
  bool err = false;
  unsigned errWidth = 0;
  bool inClosed = false;  // standard input was closed when the program started
};

// The batch command `veltorin-convert`: `args` without the program name. Lines and the summary
// go to `out`, errors and questions to `err`; answers are read from `in`. `makeFileSystem`,
// when given, makes the file-system layer of a run that is not a dry run; it gets the run's
// scratch-file registry and stop flag.
int RunConvert(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err, const Terminals& terminals,
               const BatchFileSystemFactory& makeFileSystem = {});

}  // namespace veltorin
