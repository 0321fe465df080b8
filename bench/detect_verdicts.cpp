// Prints the charset verdict for each file named on standard input, one line a file:
// PATH<TAB>CHARSET<TAB>HOW<TAB>CONFIDENCE<TAB>BEST_GUESS. For bench/detect.py.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "detect/charset_detect.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: veltorin_detect_verdicts CHARSET_FOLDER < paths\n";
    return 2;
  }
  using namespace veltorin::detect;
  const CharsetCatalog catalog = CharsetCatalog::LoadFolder(argv[1]);
  std::string path;
  while (std::getline(std::cin, path)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const CharsetVerdict verdict = DetectCharset(bytes.str(), path, catalog);
    std::cout << path << '\t' << verdict.charset << '\t' << HowName(verdict.how) << '\t'
              << verdict.confidence << '\t' << verdict.bestGuess << '\n';
  }
  return 0;
}
