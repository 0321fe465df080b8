#pragma once

#include <string>
#include <vector>

#include "window/window_state.hpp"

namespace veltorin::bench {

// A window state for measuring: one charset table, backup as chosen, and every box answered
// without a user. A byte the table lacks is converted anyway (Yes); every other box gets OK.
class BenchWindow : public WindowState {
 public:
  BenchWindow(std::string charsetFolder, std::string charsetName, bool backup)
      : charsetFolder_(std::move(charsetFolder)), backup_(backup) {
    charsets_.push_back(std::move(charsetName));
  }

  // Loads the table; false when it does not load.
  [[nodiscard]] bool Load();

  // What the closing box of the last file said.
  [[nodiscard]] MessageId lastResult() const { return lastResult_; }
  [[nodiscard]] unsigned long long questions() const { return questions_; }
  [[nodiscard]] const std::string& lastText() const { return lastText_; }

  EntityTable& G_Entities() override { return entities_; }
  std::string& G_LoadedCharset() override { return loadedCharset_; }
  void CharsetClear() override { charsets_.clear(); }
  void CharsetAppend(const std::string& item) override { charsets_.push_back(item); }
  [[nodiscard]] int CharsetCount() const override { return static_cast<int>(charsets_.size()); }
  [[nodiscard]] std::string CharsetItem(int index) const override {
    return index >= 0 && index < CharsetCount() ? charsets_[static_cast<std::size_t>(index)]
                                                : std::string();
  }
  [[nodiscard]] int CharsetSelectedIndex() const override { return charsets_.empty() ? -1 : 0; }
  void SetCharsetSelectedIndex(int /*index*/) override {}
  void FocusCharset() override {}
  [[nodiscard]] std::string PathText() const override { return {}; }
  [[nodiscard]] std::string ExtensionsText() const override { return "html,htm,php,asp,aspx"; }
  [[nodiscard]] int SubfoldersState() const override { return 1; }
  [[nodiscard]] int BackupState() const override { return backup_ ? 1 : 0; }
  [[nodiscard]] std::string Caption() const override { return kCaption; }
  [[nodiscard]] std::string CharsetFolder() const override { return charsetFolder_; }
  Button MessageBox(const MessageBoxRequest& request) override;

 private:
  EntityTable entities_;
  std::string loadedCharset_;
  std::vector<std::string> charsets_;
  std::string charsetFolder_;
  bool backup_;
  MessageId lastResult_ = MessageId::Other;
  unsigned long long questions_ = 0;
  std::string lastText_;
};

}  // namespace veltorin::bench
