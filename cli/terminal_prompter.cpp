/*
 * Settles whether a file with an unknown byte is converted, by a fixed answer or by asking on the
 * terminal.
 */
#include "cli/terminal_prompter.hpp"

#include <string_view>

#include "cli/name_quoting.hpp"

namespace veltorin {

namespace {

bool IsYes(std::string_view answer) {
  // Folds ASCII letters only, whatever the locale.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string folded;
  for (char c : answer) folded += lower(c);
  return folded == "y" || folded == "yes";
}

}  // namespace

bool TerminalPrompter::ConvertAnyway(const UnknownByte& question) {
  switch (answer_) {
    case UnknownByteAnswer::Convert:
      return true;
    case UnknownByteAnswer::Skip:
      return false;
    case UnknownByteAnswer::Ask:
      break;
  }
  return AskYes("Unknown character: " + std::to_string(question.byte) + "\nFile: " +
                QuoteName(question.path) + "\nPos: " + std::to_string(question.position) +
                "\nConvert anyway? (\"No\" skips file.)");
}

bool TerminalPrompter::AskYes(const std::string& question) {
  // Held until the answer is read, so a second thread's question cannot come between a question
  // and its reply.
  std::lock_guard lock(mutex_);
  // The lines printed so far come first on a shared terminal.
  out_.flush();
  err_ << question << " [y/N] " << std::flush;
  std::string line;
  if (!std::getline(in_, line)) {
    // No Enter was echoed at the end of input, so this ends the question's line.
    err_ << '\n';
    return false;
  }
  // getline drops only the newline; "y\r" would otherwise count as No.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return IsYes(line);
}

}  // namespace veltorin
