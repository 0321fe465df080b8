/*
 * Hands the arguments, the standard streams and what is known of the terminals to RunConvert,
 * whose result is the exit status.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/progress.hpp"
#include "cli/run_convert.hpp"

int main(int argc, char** argv) {
  // Has to come before any input or output on the standard streams.
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  veltorin::Terminals terminals;
  terminals.in = isatty(STDIN_FILENO) == 1;
  terminals.out = isatty(STDOUT_FILENO) == 1;
  terminals.err = isatty(STDERR_FILENO) == 1;
  terminals.errWidth = terminals.err ? veltorin::TerminalWidth(STDERR_FILENO) : 0;
  return veltorin::RunConvert(args, std::cin, std::cout, std::cerr, terminals);
}
