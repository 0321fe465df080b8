/*
 * Runs the converter command inside the test process and gives tests the means to check what it
 * printed and what it left on disk. RunTool and RunToolOn put the charset options before a test's
 * own arguments and hand over to RunToolBare, which feeds string streams to RunConvert and
 * collects the status and both outputs. Snapshot turns a tree into a map, so two calls around a
 * run compare with ==.
 */
#include "cli_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "cli/run_convert.hpp"

namespace veltorin::test {

TreeSnapshot Snapshot(const std::string& root, bool withFolderTimes) {
  TreeSnapshot snapshot;
  auto describe = [&](const std::string& path, const std::string& key) {
    struct stat info {};
    // lstat describes a symbolic link itself, as "other" with its mode; a change of its target
    // does not show.
    if (lstat(path.c_str(), &info) != 0) {
      snapshot[key] = "unreadable";
      return;
    }
    std::string entry = "mode " + std::to_string(info.st_mode & 07777);
    if (S_ISDIR(info.st_mode)) {
      entry = "folder, " + entry;
      if (withFolderTimes) {
        // The nanoseconds are not padded to nine digits, so the text serves to test equality, not
        // to order times.
        entry += ", time " + std::to_string(info.st_mtim.tv_sec) + "." +
                 std::to_string(info.st_mtim.tv_nsec);
      }
    } else if (S_ISREG(info.st_mode)) {
      entry = "file, " + entry + ", bytes " + ReadFile(path);
    } else {
      entry = "other, " + entry;
    }
    snapshot[key] = entry;
  };
  // The iterator yields what lies below root, so root itself is added here.
  describe(root, ".");
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    describe(item.path().string(), item.path().lexically_relative(root).string());
  }
  return snapshot;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty: it would match at every position and the loop would not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string ErrorWords(const std::string& err) {
  const std::string prefix = "veltorin-convert: ";
  std::string words;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) {
      line.erase(0, prefix.size());
    } else {
      ADD_FAILURE() << "a line without the program's name: " << line;
    }
    words += line + '\n';
  }
  return words;
}

CliTestBase::CliTestBase() : charsets(dir / "charsets") {
  MakeFolder(charsets);
  // One line ends in CRLF and the other in LF, so a run with this table reads both endings.
  WriteFile(charsets + "/Test", "233\t&eacute;\r\n232\t&egrave;\n");
}

CommandResult CliTestBase::RunTool(const std::vector<std::string>& args, const std::string& input,
                                   bool inIsTerminal) const {
  std::vector<std::string> all{"--charset-dir", charsets, "-c", "Test"};
  all.insert(all.end(), args.begin(), args.end());
  return RunToolBare(all, input, inIsTerminal);
}

CommandResult CliTestBase::RunToolOn(const BatchFileSystemFactory& makeFileSystem,
                                     const std::vector<std::string>& args) const {
  std::vector<std::string> all{"--charset-dir", charsets, "-c", "Test"};
  all.insert(all.end(), args.begin(), args.end());
  return RunToolBare(all, "", false, makeFileSystem);
}

CommandResult CliTestBase::RunToolBare(const std::vector<std::string>& args,
                                       const std::string& input, bool inIsTerminal,
                                       const BatchFileSystemFactory& makeFileSystem) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  CommandResult result;
  Terminals terminals;
  terminals.in = inIsTerminal;
  result.status = RunConvert(args, in, out, err, terminals, makeFileSystem);
  result.out = out.str();
  result.err = err.str();
  return result;
}

}  // namespace veltorin::test
