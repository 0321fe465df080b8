// Converts files in place through the engine, answering every box, for timing from outside.
//
//   veltorin_bench_convert [--charset TABLE] [--no-backup] FILE...
//
// TABLE is the path of a charset table; by default charset/CP1252 beside this program. A byte
// the table lacks is converted anyway. Prints one line per file; exits 1 on a failure.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_window.hpp"
#include "engine/converter.hpp"
#include "engine/fs.hpp"

int main(int argc, char** argv) {
  using namespace veltorin;
  std::string table = ProgramFolder() + "/charset/CP1252";
  bool backup = true;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--charset" && i + 1 < argc) {
      table = argv[++i];
    } else if (arg == "--no-backup") {
      backup = false;
    } else if (arg == "--backup") {
      backup = true;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: veltorin_bench_convert [--charset TABLE] [--no-backup] FILE...\n");
    return 2;
  }

  bench::BenchWindow window(FolderOf(table), NameOf(table), backup);
  if (!window.Load()) {
    std::fprintf(stderr, "%s: the table does not load\n", table.c_str());
    return 2;
  }
  int status = 0;
  for (const auto& file : files) {
    try {
      FileSystem fs;
      ConvertFile(window, fs, file);
      const bool converted = window.lastResult() == MessageId::FileConverted;
      std::printf("%s: %s\n", converted ? "converted" : "unchanged", file.c_str());
    } catch (const FsError& error) {
      std::fprintf(stderr, "failed: %s\n", error.what());
      status = 1;
    }
  }
  if (window.questions() > 0) {
    std::printf("%llu bytes without an entry converted anyway\n", window.questions());
  }
  return status;
}
