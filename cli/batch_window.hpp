#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "window/window_state.hpp"

namespace veltorin {

// A window text for a terminal: each CR LF becomes a line break.
[[nodiscard]] std::string TerminalText(const std::string& text);

// The answer to a byte the table lacks.
enum class UnknownByteAnswer { Ask, Convert, Skip };

// Puts the unknown-character question to the user on the terminal: the question on `err`, one
// line read from `in`. "y" or "yes" in any case is Yes; anything else, an empty line or the end
// of the input included, is No, the question's default.
class TerminalPrompter {
 public:
  TerminalPrompter(std::istream& in, std::ostream& out, std::ostream& err)
      : in_(in), out_(out), err_(err) {}
  [[nodiscard]] bool AskYes(const std::string& question);

 private:
  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
};

// The window state of the batch command as a whole: the charset list and table, the options
// that the walk reads, and boxes printed on `err` (in practice only the charset error).
class BatchWindow : public WindowState {
 public:
  BatchWindow(std::string charsetFolder, std::string extensions, bool subfolders, bool backup,
              std::ostream& err)
      : charsetFolder_(std::move(charsetFolder)),
        extensions_(std::move(extensions)),
        subfolders_(subfolders),
        backup_(backup),
        err_(err) {}

  EntityTable& G_Entities() override { return entities_; }
  std::string& G_LoadedCharset() override { return loadedCharset_; }
  void CharsetClear() override;
  void CharsetAppend(const std::string& item) override { charsets_.push_back(item); }
  [[nodiscard]] int CharsetCount() const override { return static_cast<int>(charsets_.size()); }
  [[nodiscard]] std::string CharsetItem(int index) const override;
  [[nodiscard]] int CharsetSelectedIndex() const override { return selected_; }
  void SetCharsetSelectedIndex(int index) override { selected_ = index; }
  void FocusCharset() override {}
  [[nodiscard]] std::string PathText() const override { return {}; }
  [[nodiscard]] std::string ExtensionsText() const override { return extensions_; }
  [[nodiscard]] int SubfoldersState() const override { return subfolders_ ? 1 : 0; }
  [[nodiscard]] int BackupState() const override { return backup_ ? 1 : 0; }
  [[nodiscard]] std::string Caption() const override { return kCaption; }
  [[nodiscard]] std::string CharsetFolder() const override { return charsetFolder_; }
  Button MessageBox(const MessageBoxRequest& request) override;

 private:
  EntityTable entities_;
  std::string loadedCharset_;
  std::vector<std::string> charsets_;
  int selected_ = -1;
  std::string charsetFolder_;
  std::string extensions_;
  bool subfolders_;
  bool backup_;
  std::ostream& err_;
};

// What the boxes of one ConvertFile call said.
struct FileBoxes {
  bool closed = false;     // a closing box was shown
  bool converted = false;  // it was "File converted successfully."
  bool declined = false;   // a question was answered No
  unsigned char byte = 0;  // of the question answered No
  std::uint64_t position = 0;
};

// The window state of one file's conversion: shares the loaded table read-only, answers the
// questions by the chosen rule and records what the boxes said. One per file, so files can be
// converted on several threads at once.
class FileWindow : public WindowState {
 public:
  FileWindow(EntityTable& entities, const std::string& charsetFolder, bool backup,
             UnknownByteAnswer answer, TerminalPrompter* prompter)
      : entities_(entities),
        charsetFolder_(charsetFolder),
        backup_(backup),
        answer_(answer),
        prompter_(prompter) {}

  [[nodiscard]] const FileBoxes& boxes() const { return boxes_; }

  EntityTable& G_Entities() override { return entities_; }
  std::string& G_LoadedCharset() override { return loadedCharset_; }
  void CharsetClear() override {}
  void CharsetAppend(const std::string&) override {}
  [[nodiscard]] int CharsetCount() const override { return 0; }
  [[nodiscard]] std::string CharsetItem(int) const override { return {}; }
  [[nodiscard]] int CharsetSelectedIndex() const override { return -1; }
  void SetCharsetSelectedIndex(int) override {}
  void FocusCharset() override {}
  [[nodiscard]] std::string PathText() const override { return {}; }
  [[nodiscard]] std::string ExtensionsText() const override { return {}; }
  [[nodiscard]] int SubfoldersState() const override { return 0; }
  [[nodiscard]] int BackupState() const override { return backup_ ? 1 : 0; }
  [[nodiscard]] std::string Caption() const override { return kCaption; }
  [[nodiscard]] std::string CharsetFolder() const override { return charsetFolder_; }
  Button MessageBox(const MessageBoxRequest& request) override;

 private:
  EntityTable& entities_;
  std::string loadedCharset_;
  const std::string& charsetFolder_;
  bool backup_;
  UnknownByteAnswer answer_;
  TerminalPrompter* prompter_;
  FileBoxes boxes_;
};

}  // namespace veltorin
