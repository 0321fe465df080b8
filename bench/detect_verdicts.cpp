// Prints the charset verdict for each file named on standard input, one line a file:
// PATH<TAB>CHARSET<TAB>HOW<TAB>CONFIDENCE<TAB>BEST_GUESS. For bench/detect.py.

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "cli/auto_charset.hpp"
#include "detect/charset_detect.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: veltorin_detect_verdicts CHARSET_FOLDER < paths\n";
    return 2;
  }
  using namespace veltorin::detect;
  // The tables as the batch command loads them for -c auto.
  std::string problem;
  const std::optional<veltorin::AutoCharsets> charsets =
      veltorin::AutoCharsets::Load(argv[1], problem);
  if (!charsets) {
    std::cerr << problem << '\n';
    return 2;
  }
  const CharsetCatalog& catalog = charsets->Catalog();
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
