#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/run_convert.hpp"
#include "fs/fs.hpp"
#include "support/temp_dir.hpp"

namespace veltorin::test {

// What one run of the batch command printed and returned.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Everything under a folder: each entry's relative path with its kind, permission bits and, for
// a file, its bytes; with `withFolderTimes`, also each folder's modification time, which moves
// when an entry is created or removed in it, even one removed again at once.
using TreeSnapshot = std::map<std::string, std::string>;
[[nodiscard]] TreeSnapshot Snapshot(const std::string& root, bool withFolderTimes = false);

// The lines of `text`, without their LFs.
[[nodiscard]] std::vector<std::string> Lines(const std::string& text);

// Replaces every occurrence of `from` in `text`.
[[nodiscard]] std::string ReplaceAll(std::string text, const std::string& from,
                                     const std::string& to);

// Standard error's words: each line without the "veltorin-convert: " it must start with (a
// failure for each line that does not).
[[nodiscard]] std::string ErrorWords(const std::string& err);

// A temporary folder with a charset folder in it holding the table "Test" (233 -> &eacute;,
// 232 -> &egrave;; 255 has no entry), and a way to run the command in-process.
class CliTestBase {
 protected:
  CliTestBase();

  // Runs the command with the charset folder and "-c Test" before `args`.
  CommandResult RunTool(const std::vector<std::string>& args, const std::string& input = "",
                        bool inIsTerminal = false) const;
  // The same on the file-system layer that `makeFileSystem` makes.
  CommandResult RunToolOn(const BatchFileSystemFactory& makeFileSystem,
                          const std::vector<std::string>& args) const;
  // Runs the command with exactly `args`.
  static CommandResult RunToolBare(const std::vector<std::string>& args,
                                   const std::string& input = "", bool inIsTerminal = false,
                                   const BatchFileSystemFactory& makeFileSystem = {});

  TempDir dir;
  std::string charsets;
};

}  // namespace veltorin::test
