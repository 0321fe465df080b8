#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support/message_ids.hpp"
#include "window/window_state.hpp"

namespace veltorin::test {

// A window state for tests: plain fields for every value, every box recorded, and each box
// answered from a queue. A box with no answer queued fails the test.
class ScriptedWindow : public WindowState {
 public:
  EntityTable entities;
  std::string loadedCharset;
  std::vector<std::string> charsetItems;
  int selectedIndex = -1;
  std::string path;
  std::string extensions = "html,htm,php,asp,aspx";
  int subfolders = 1;
  int backup = 1;
  std::string charsetFolder;
  int focusCount = 0;
  int extensionsReads = 0;
  int subfoldersReads = 0;
  // Called on every read of the extension list or the sub-folder option, before it is answered.
  std::function<void()> onExtensionsRead;
  std::function<void()> onSubfoldersRead;

  std::vector<MessageBoxRequest> boxes;
  std::deque<Button> answers;

  // Queues answers for the next boxes.
  void Answer(std::initializer_list<Button> buttons) {
    answers.insert(answers.end(), buttons.begin(), buttons.end());
  }
  // The texts of every box shown so far.
  [[nodiscard]] std::vector<std::string> Texts() const;
  [[nodiscard]] std::vector<MessageId> Ids() const;

  EntityTable& G_Entities() override { return entities; }
  std::string& G_LoadedCharset() override { return loadedCharset; }
  void CharsetClear() override {
    charsetItems.clear();
    selectedIndex = -1;
  }
  void CharsetAppend(const std::string& item) override { charsetItems.push_back(item); }
  int CharsetCount() const override { return static_cast<int>(charsetItems.size()); }
  std::string CharsetItem(int index) const override;
  int CharsetSelectedIndex() const override { return selectedIndex; }
  void SetCharsetSelectedIndex(int index) override { selectedIndex = index; }
  void FocusCharset() override { ++focusCount; }
  std::string PathText() const override { return path; }
  std::string ExtensionsText() const override;
  int SubfoldersState() const override;
  int BackupState() const override { return backup; }
  std::string Caption() const override { return kCaption; }
  std::string CharsetFolder() const override { return charsetFolder; }
  Button MessageBox(const MessageBoxRequest& request) override;
};

}  // namespace veltorin::test
