#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <iostream>
#include <string>
#include <vector>

#include "cli/progress.hpp"
#include "cli/run_convert.hpp"

namespace {

// Opens each of the standard streams that is closed on /dev/null, before anything else takes its
// number: a list read from a closed input would otherwise read the signal pipe, a report written
// to a closed output a file the run converts. As GNU tools do, the other way round (input for
// writing, output for reading), so that using one still fails as it would have.
// Returns whether standard input was closed.
bool OpenClosedStandardStreams() {
  bool inClosed = false;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) inClosed = true;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (opened < 0) ::_exit(2);  // not even /dev/null: nothing can be done safely
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return inClosed;
}

}  // namespace

int main(int argc, char** argv) {
  const bool inClosed = OpenClosedStandardStreams();
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  veltorin::Terminals terminals;
  terminals.in = isatty(STDIN_FILENO) == 1;
  terminals.out = isatty(STDOUT_FILENO) == 1;
  terminals.err = isatty(STDERR_FILENO) == 1;
  terminals.errWidth = terminals.err ? veltorin::TerminalWidth(STDERR_FILENO) : 0;
  terminals.inClosed = inClosed;
  return veltorin::RunConvert(args, std::cin, std::cout, std::cerr, terminals);
}
