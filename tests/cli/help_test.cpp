// --help as a terminal shows it: wrapped to COLUMNS, the defaults as they are, examples; and the
// default jobs of a process held to one processor.

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/help_format.hpp"

namespace veltorin {
namespace {

// Standard output of `command` run by the shell.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, got);
  }
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

std::string Help(const std::string& environment) {
  return Output("env " + environment + " '" VELTORIN_CONVERT_BINARY "' --help");
}

TEST(HelpTest, FitsTheTerminalWidth) {
  struct Row {
    const char* environment;
    std::size_t width;
  };
  for (const Row& row : {Row{"-u COLUMNS", 80}, Row{"COLUMNS=60", 60}, Row{"COLUMNS=200", 200},
                         Row{"COLUMNS=wide", 80}, Row{"COLUMNS=12", 40}}) {
    const std::string help = Help(row.environment);
    std::istringstream lines(help);
    std::size_t widest = 0;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), row.width) << row.environment << ": " << line;
      EXPECT_TRUE(line.empty() || line.back() != ' ') << row.environment << ": " << line;
      widest = std::max(widest, line.size());
    }
    // The text fills the lines, not a narrower column.
    EXPECT_GE(widest, row.width * 9 / 10) << row.environment << "\n" << help;
    // No word lost to the wrapping: the lines joined again hold each text whole.
    std::string joined;
    for (const char c : help) {
      if (c != ' ' && c != '\n') {
        joined += c;
      } else if (!joined.empty() && joined.back() != ' ') {
        joined += ' ';
      }
    }
    EXPECT_NE(joined.find("--markup TEXT:{html,none}=html Where a byte stands in a page: html "
                          "finds scripts and styles, whose bytes become JavaScript and CSS "
                          "escapes; none gives every byte its table text --to"),
              std::string::npos)
        << row.environment << "\n"
        << help;
  }
}

TEST(HelpTest, ShowsTheDefaultsAndExamples) {
  const std::string help = Help("-u COLUMNS");
  for (const char* part : {
           "  --subfolders,--no-subfolders\n",
           "(default: on)",
           "  --backup,--no-backup ",
           "  -c,--charset NAME=CP1252 ",
           "  --markup TEXT:{html,none}=html",
           "\nExamples:\n",
           "    veltorin-convert --detect site\n",
           "    veltorin-convert -n -c CP1252 site\n",
           "    veltorin-convert -c CP1252 site\n",
           "    veltorin-convert --restore -c CP1252 site\n",
           "    veltorin-convert --list-charsets\n",
           "129, 130 or 143",
       }) {
    EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
  }
  // CLI11 writes the value of a flag's --no- form beside it, which reads as the default.
  EXPECT_EQ(help.find("{false}"), std::string::npos) << help;
  EXPECT_EQ(help.find("{true}"), std::string::npos) << help;
}

// Held to one processor, the command takes one job by default, whatever the machine has.
TEST(HelpTest, DefaultJobsAreTheProcessorsTheProcessMayUse) {
  if (std::system("command -v taskset > /dev/null") != 0) GTEST_SKIP() << "no taskset";
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &mine)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  const std::string help = Output("env -u COLUMNS taskset -c " + std::to_string(first) + " '" +
                                  VELTORIN_CONVERT_BINARY "' --help");
  EXPECT_NE(help.find("within its CPU quota: 1 here;"), std::string::npos) << help;
}

TEST(HelpTest, WrapsALine) {
  struct Row {
    const char* line;
    std::size_t width;
    std::size_t indent;
    std::size_t start;
    const char* wrapped;
  };
  const std::vector<Row> rows = {
      {"one two three", 80, 0, 0, "one two three\n"},
      {"one two three", 7, 0, 0, "one two\nthree\n"},
      {"one two three", 9, 2, 4, "one\n  two\n  three\n"},
      {"one  two", 80, 0, 0, "one two\n"},
      {"", 80, 4, 4, "\n"},
      // A word wider than the line is cut at its end.
      {"abcdefghij", 4, 0, 0, "abcd\nefgh\nij\n"},
      {"ab abcdefgh", 6, 2, 2, "ab\n  abcd\n  efgh\n"},
      // Characters, not bytes, fill a line.
      {"\xC3\xA9\xC3\xA9\xC3\xA9 x", 5, 0, 0, "\xC3\xA9\xC3\xA9\xC3\xA9 x\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(WrapLine(row.line, row.width, row.indent, row.start), row.wrapped) << row.line;
  }
  EXPECT_EQ(HelpWidth(nullptr), 80u);
  EXPECT_EQ(HelpWidth("100"), 100u);
  EXPECT_EQ(HelpWidth(""), 80u);
  EXPECT_EQ(HelpWidth("0"), 80u);
  EXPECT_EQ(HelpWidth("-5"), 80u);
  EXPECT_EQ(HelpWidth("30"), 40u);
}

}  // namespace
}  // namespace veltorin
