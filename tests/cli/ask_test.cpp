/*
 * Checks how the batch command asks about a byte its table lacks, and what each answer does to the
 * file. Most tests hand the answers over as prepared input and compare the output, the status and
 * the file's bytes. The last one starts the built program on a pseudo-terminal, where
 * RunOnTerminal waits for each prompt before it types, so the echo of the answers is checked as
 * well.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli_fixture.hpp"

namespace veltorin {
namespace {

using test::CliTestBase;
using test::CommandResult;
using test::Exists;
using test::MakeFolder;
using test::ReadFile;
using test::ReplaceAll;
using test::WriteFile;

// The prompt ends in a blank without a line end, so a typed answer is echoed on the same line. The
// position counts from 1 in the converted text, not in the source bytes.
std::string Question(const std::string& path, int position) {
  return "Unknown character: 255\nFile: " + path + "\nPos: " + std::to_string(position) +
         "\nConvert anyway? (\"No\" skips file.) [y/N] ";
}

class AskTest : public CliTestBase, public testing::Test {
 protected:
  // `dir` belongs to the base class, which is constructed before `file`, so it can be used here.
  AskTest() : file(dir / "page.html") {
    // The literal is in two pieces because "\xFFb" would be read as one longer hex escape.
    WriteFile(file,
              "a\xFF"
              "b");
  }
  std::string file;
};

struct AnswerCase {
  const char* name;
  std::string input;
  bool yes;
};
// GoogleTest finds this through the argument's type and shows the row's name in place of its raw
// fields.
void PrintTo(const AnswerCase& row, std::ostream* os) {
  *os << row.name;
}

class AnswerTest : public AskTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, OnlyYesConverts) {
  CommandResult result = RunTool({"-u", "ask", file}, GetParam().input);
  // Only the start of standard error is compared; text after the question does not fail the test.
  EXPECT_EQ(result.err.substr(0, Question(file, 2).size()), Question(file, 2));
  if (GetParam().yes) {
    EXPECT_EQ(result.out,
              "converted: " + file + "\n1 converted, 0 unchanged, 0 skipped, 0 failed\n");
    EXPECT_EQ(ReadFile(file), "a&#xFF;b");
    EXPECT_EQ(result.status, 0);
  } else {
    EXPECT_EQ(result.out, "skipped: " + file +
                              ": byte 255 at position 2 has no entry in Test\n"
                              "0 converted, 0 unchanged, 1 skipped, 0 failed\n");
    EXPECT_EQ(ReadFile(file),
              "a\xFF"
              "b");
    // A skipped file is enough for status 1, even with none failed.
    EXPECT_EQ(result.status, 1);
  }
}

// Yes is a whole line "y" or "yes" in any letter case, ended by LF, CR LF or the end of input.
// Blanks are not trimmed, and anything else, including no input at all, means no.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    testing::Values(AnswerCase{"y", "y\n", true}, AnswerCase{"upper_y", "Y\n", true},
                    AnswerCase{"yes_mixed_case", "yEs\n", true},
                    AnswerCase{"yes_crlf", "yes\r\n", true},
                    AnswerCase{"yes_without_line_end", "yes", true},
                    AnswerCase{"empty_line", "\n", false}, AnswerCase{"end_of_input", "", false},
                    AnswerCase{"n", "n\n", false}, AnswerCase{"blank_before_y", " y\n", false},
                    AnswerCase{"ye", "ye\n", false},
                    AnswerCase{"yes_and_more", "yes please\n", false}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST_F(AskTest, AsksByDefaultOnlyOnATerminal) {
  // Both runs get the same "y" and differ only in the last argument. The first must leave the file
  // alone, as the second converts that same file.
  CommandResult piped = RunTool({file}, "y\n", false);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(ReadFile(file),
            "a\xFF"
            "b");
  EXPECT_EQ(piped.status, 1);

  CommandResult typed = RunTool({file}, "y\n", true);
  EXPECT_EQ(typed.err, Question(file, 2));
  EXPECT_EQ(ReadFile(file), "a&#xFF;b");
  EXPECT_EQ(typed.status, 0);
}

// Asking converts one file at a time whatever --jobs says, so the answers meet their questions
// in walk order.
TEST_F(AskTest, AskingTakesTheFilesOneAtATime) {
  const std::string folder = dir / "site";
  MakeFolder(folder);
  for (const char* name : {"a.html", "b.html", "c.html", "d.html"}) {
    // Position 9 in the questions below: E9 becomes "&eacute;", eight characters, and FF would
    // come next.
    WriteFile(folder + "/" + name, "\xE9\xFF");
  }
  CommandResult result = RunTool({"-u", "ask", "-j", "8", folder}, "y\nn\nn\ny\n");
  EXPECT_EQ(result.err, Question(folder + "/a.html", 9) + Question(folder + "/b.html", 9) +
                            Question(folder + "/c.html", 9) + Question(folder + "/d.html", 9));
  EXPECT_EQ(ReplaceAll(result.out, folder, "F"),
            "converted: F/a.html\n"
            "skipped: F/b.html: byte 255 at position 9 has no entry in Test\n"
            "skipped: F/c.html: byte 255 at position 9 has no entry in Test\n"
            "converted: F/d.html\n"
            "2 converted, 0 unchanged, 2 skipped, 0 failed\n");
  EXPECT_EQ(ReadFile(folder + "/d.html"), "&eacute;&#xFF;");
  EXPECT_EQ(ReadFile(folder + "/c.html"), "\xE9\xFF");
}

struct TerminalRun {
  // Stays -1 when the command did not exit by itself.
  int status = -1;
  std::string screen;  // all the terminal showed, CR LF as newline
};

// Runs the built command on a pseudo-terminal and types one answer at each question.
TerminalRun RunOnTerminal(const std::vector<std::string>& args,
                          const std::vector<std::string>& answers) {
  // The pointers refer to `program` and `args`, which outlive the call; the list is built before
  // the fork so that the child only has to call execv.
  std::vector<char*> argv;
  static const std::string program = VELTORIN_CONVERT_BINARY;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) {
    ADD_FAILURE() << "forkpty failed";
    return {};
  }
  if (child == 0) {
    execv(program.c_str(), argv.data());
    // Reached only if execv failed. _exit leaves the test program's exit handlers and buffered
    // output to the parent.
    _exit(127);
  }
  TerminalRun run;
  std::size_t answered = 0;
  std::size_t searchFrom = 0;
  for (;;) {
    // The time limit of 60000 ms holds for each wait for output, not for the whole run.
    pollfd ready{master, POLLIN, 0};
    // Only a guard against a hang: the command needs a fraction of this.
    if (poll(&ready, 1, 60000) <= 0) {
      ADD_FAILURE() << "the command stopped answering; it showed:\n" << run.screen;
      kill(child, SIGKILL);
      break;
    }
    char buffer[4096];
    // On Linux the read fails with EIO, rather than returning 0, once the last user of the
    // terminal has closed it, so both count as the end.
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // the command has closed the terminal
    run.screen.append(buffer, static_cast<std::size_t>(got));
    // The search runs over all the text so far, since a prompt may arrive split between two reads.
    for (std::size_t at; answered < answers.size() &&
                         (at = run.screen.find("[y/N] ", searchFrom)) != std::string::npos;) {
      // Moves past this prompt so that it is not answered twice.
      searchFrom = at + 1;
      const std::string line = answers[answered++] + "\n";
      EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
  }
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed after the time limit has no exit status and gives -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.screen = ReplaceAll(run.screen, "\r\n", "\n");
  // Fails when fewer questions came than answers were prepared.
  EXPECT_EQ(answered, answers.size()) << run.screen;
  return run;
}

TEST_F(AskTest, AsksOnARealTerminal) {
  const std::string folder = dir / "site";
  MakeFolder(folder);
  WriteFile(folder + "/a.html",
            "a\xFF"
            "b");
  WriteFile(folder + "/b.html",
            "a\xFF"
            "b");

  // No --unknown: on a terminal the command asks.
  TerminalRun run = RunOnTerminal({"--charset-dir", charsets, "-c", "Test", folder}, {"y", "n"});
  // Each file's line comes before the next question, as the typed answers are echoed.
  EXPECT_EQ(run.screen, Question(folder + "/a.html", 2) + "y\n" + "converted: " + folder +
                            "/a.html\n" + Question(folder + "/b.html", 2) + "n\n" +
                            "skipped: " + folder +
                            "/b.html: byte 255 at position 2 has no entry in Test\n"
                            "1 converted, 0 unchanged, 1 skipped, 0 failed\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(folder + "/a.html"), "a&#xFF;b");
  // The converted file's original bytes are in the backup; the skipped file below must have none.
  EXPECT_EQ(ReadFile(folder + "/a.html.BAK"),
            "a\xFF"
            "b");
  EXPECT_EQ(ReadFile(folder + "/b.html"),
            "a\xFF"
            "b");
  EXPECT_FALSE(Exists(folder + "/b.html.BAK"));
}

}  // namespace
}  // namespace veltorin
