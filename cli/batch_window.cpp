/*
 * Answers the message boxes of a conversion where there is no window. BatchWindow prints a box's
 * text and takes its default button at once. FileWindow prints nothing itself: it answers the
 * unknown-character question by the chosen rule, if need be through TerminalPrompter, and notes in
 * boxes_ what the known boxes said, for its owner to read through boxes().
 */
#include "cli/batch_window.hpp"

#include <string_view>

namespace veltorin {

std::string TerminalText(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR right before an LF is dropped; a lone CR stays, so "a\r\nb\rc" becomes "a\nb\rc".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      result += '\n';
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

namespace {

bool IsYes(std::string_view answer) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string folded;
  for (char c : answer) folded += lower(c);
  return folded == "y" || folded == "yes";
}

}  // namespace

bool TerminalPrompter::AskYes(const std::string& question) {
  // The lines printed so far come first on a shared terminal.
  out_.flush();
  err_ << TerminalText(question) << " [y/N] " << std::flush;
  std::string line;
  // No Enter ended the prompt's line here, so a line break is written before anything else is
  // printed.
  if (!std::getline(in_, line)) {
    err_ << '\n';
    return false;
  }
  // getline removes the LF only; with the CR left on, "y\r" would count as No.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return IsYes(line);
}

void BatchWindow::CharsetClear() {
  charsets_.clear();
  selected_ = -1;
}

std::string BatchWindow::CharsetItem(int index) const {
  if (index < 0 || index >= CharsetCount()) return {};
  return charsets_[static_cast<std::size_t>(index)];
}

Button BatchWindow::MessageBox(const MessageBoxRequest& request) {
  err_ << TerminalText(request.text) << '\n';
  return request.defaultButton;
}

Button FileWindow::MessageBox(const MessageBoxRequest& request) {
  switch (request.id) {
    case MessageId::UnknownCharacter: {
      // The prompter is called for Ask alone, and Ask without a prompter counts as No.
      bool yes = answer_ == UnknownByteAnswer::Convert ||
                 (answer_ == UnknownByteAnswer::Ask && prompter_ != nullptr &&
                  prompter_->AskYes(request.text));
      if (yes) return Button::Yes;
      boxes_.declined = true;
      boxes_.byte = request.byte;
      boxes_.position = request.position;
      return Button::No;
    }
    case MessageId::FileConverted:
      boxes_.closed = true;
      boxes_.converted = true;
      return Button::Ok;
    case MessageId::NothingToConvert:
      boxes_.closed = true;
      return Button::Ok;
    default:
      // Other boxes leave no trace in boxes_.
      return request.defaultButton;
  }
}

}  // namespace veltorin
