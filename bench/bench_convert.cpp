// Converts files in place through the engine, answering every box, for timing from outside.
//
//   veltorin_bench_convert [--charset TABLE] [--no-backup] FILE...
//
// TABLE is the path of a charset table; by default charset/CP1252 beside this program. A byte
// the table lacks is converted anyway. Prints one line per file; exits 1 on a failure.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_engine.hpp"
#include "engine/convert_file.hpp"
#include "fs/fs.hpp"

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

  EntityTable entities;
  if (!bench::LoadTable(table, entities)) {
    std::fprintf(stderr, "%s: the table does not load\n", table.c_str());
    return 2;
  }
  const FixedOptions options(backup, true, "html,htm,php,asp,aspx");
  bench::YesPrompter prompter;
  int status = 0;
  for (const auto& file : files) {
    FileSystem fs;
    const Outcome outcome =
        ConvertInPlace(fs, entities, options, prompter, fs.PlaceOfFile(file), file);
    if (const auto* failed = std::get_if<Failed>(&outcome)) {
      std::fprintf(stderr, "failed: %s\n", failed->error.what().c_str());
      status = 1;
      continue;
    }
    const bool converted = std::holds_alternative<Converted>(outcome);
    std::printf("%s: %s\n", converted ? "converted" : "unchanged", file.c_str());
  }
  if (prompter.questions > 0) {
    std::printf("%llu bytes without an entry converted anyway\n", prompter.questions);
  }
  return status;
}
