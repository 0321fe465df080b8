#pragma once

#include <optional>
#include <string>
#include <utility>

#include "engine/entity_table.hpp"

namespace veltorin {

enum class Buttons { Ok, YesNo, YesNoCancel };
enum class Button { Ok, Yes, No, Cancel };
enum class Icon { None, Exclamation };

struct MessageBoxRequest {
  std::string text;  // may hold CR LF line breaks
  Buttons buttons = Buttons::Ok;
  Button defaultButton = Button::Ok;
  Icon icon = Icon::None;
  std::optional<std::string> title;  // none: the box shows the program's title
};

// The shared state of the main window, read by the procedures that convert and by the Convert
// command at the moment they need a value, and the one way they talk to the user. The window
// implements it on its controls; the tests supply their own.
class WindowState {
 public:
  virtual ~WindowState() = default;

  // Window-wide fields.
  virtual EntityTable& G_Entities() = 0;
  virtual std::string& G_LoadedCharset() = 0;

  // The charset list (cmbCharset). Items keep the order in which they are appended.
  virtual void CharsetClear() = 0;
  virtual void CharsetAppend(const std::string& item) = 0;
  [[nodiscard]] virtual int CharsetCount() const = 0;
  [[nodiscard]] virtual std::string CharsetItem(int index) const = 0;
  [[nodiscard]] virtual int CharsetSelectedIndex() const = 0;  // -1: no item selected
  virtual void SetCharsetSelectedIndex(int index) = 0;
  virtual void FocusCharset() = 0;

  [[nodiscard]] virtual std::string PathText() const = 0;        // txtFolder
  [[nodiscard]] virtual std::string ExtensionsText() const = 0;  // txtExtensions
  [[nodiscard]] virtual int SubfoldersState() const = 0;         // chkSubfolders: 0 or 1
  [[nodiscard]] virtual int BackupState() const = 0;             // chkBackup: 0 or 1
  [[nodiscard]] virtual std::string Caption() const = 0;         // always "Veltorin"

  // The folder that holds the charset tables: "charset" beside the program.
  [[nodiscard]] virtual std::string CharsetFolder() const = 0;

  // Modal: returns the button pressed.
  virtual Button MessageBox(const MessageBoxRequest& request) = 0;
};

// Shows a box with the one button OK (the default) and waits until it is closed.
inline void ShowOkBox(WindowState& window, std::string text, Icon icon,
                      std::optional<std::string> title) {
  MessageBoxRequest box;
  box.text = std::move(text);
  box.buttons = Buttons::Ok;
  box.defaultButton = Button::Ok;
  box.icon = icon;
  box.title = std::move(title);
  window.MessageBox(box);
}

inline constexpr const char* kCaption = "Veltorin";
inline constexpr const char* kProgramTitle = "Veltorin";
inline constexpr const char* kCrLf = "\r\n";

}  // namespace veltorin
