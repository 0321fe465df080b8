/*
 * Implements the parts of the test window that do more than read a field: a range-checked charset
 * lookup, counted option reads with a hook, and message boxes recorded and answered from a queue.
 */
#include "support/scripted_window.hpp"

#include <gtest/gtest.h>

namespace veltorin::test {

std::vector<std::string> ScriptedWindow::Texts() const {
  std::vector<std::string> texts;
  for (const auto& box : boxes) texts.push_back(box.text);
  return texts;
}

std::vector<MessageId> ScriptedWindow::Ids() const {
  std::vector<MessageId> ids;
  for (const auto& box : boxes) ids.push_back(IdOf(box));
  return ids;
}

std::string ScriptedWindow::CharsetItem(int index) const {
  if (index < 0 || index >= CharsetCount()) {
    ADD_FAILURE() << "charset item " << index << " read outside the list";
    return {};
  }
  return charsetItems[static_cast<std::size_t>(index)];
}

std::string ScriptedWindow::ExtensionsText() const {
  // The hook runs before the return, so a value it sets is the one this read gives.
  auto* self = const_cast<ScriptedWindow*>(this);
  ++self->extensionsReads;
  if (self->onExtensionsRead) self->onExtensionsRead();
  return extensions;
}

int ScriptedWindow::SubfoldersState() const {
  auto* self = const_cast<ScriptedWindow*>(this);
  ++self->subfoldersReads;
  if (self->onSubfoldersRead) self->onSubfoldersRead();
  return subfolders;
}

Button ScriptedWindow::MessageBox(const MessageBoxRequest& request) {
  // Recorded before the queue is checked, so an unexpected box is in `boxes` too.
  boxes.push_back(request);
  if (answers.empty()) {
    ADD_FAILURE() << "unexpected message box: " << request.text;
    return request.defaultButton;
  }
  Button answer = answers.front();
  answers.pop_front();
  return answer;
}

}  // namespace veltorin::test
