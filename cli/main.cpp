#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/run_convert.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return veltorin::RunConvert(args, std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) == 1);
}
