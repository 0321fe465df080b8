/*
 * Turns the window's current state into one conversion run. The charset comes first: it must be
 * selected, and its table is loaded if its name is not the loaded one. Then the path decides
 * between folder and file, the user confirms, and ConvertFolder or ConvertFile does the work. An
 * FsError from the path checks or the conversion ends the run in a single box.
 */
#include "window/convert_command.hpp"

#include "window/procedures.hpp"

namespace veltorin {
namespace {

Button Show(WindowState& window, std::string text, Buttons buttons, Icon icon, MessageId id) {
  MessageBoxRequest box;
  box.text = std::move(text);
  box.buttons = buttons;
  box.defaultButton = buttons == Buttons::Ok ? Button::Ok : Button::Yes;
  box.icon = icon;
  box.title = window.Caption();
  box.id = id;
  return window.MessageBox(box);
}

bool Confirm(WindowState& window, const char* words, const std::string& path, MessageId id) {
  return Show(window, words + std::string(kCrLf) + "  " + path + kCrLf + "?", Buttons::YesNo,
              Icon::None, id) == Button::Yes;
}

}  // namespace

void DoConvert(WindowState& window, const FileSystemFactory& makeFileSystem) {
  if (window.CharsetSelectedIndex() == -1) {
    Show(window, "Please select a charset.", Buttons::Ok, Icon::Exclamation,
         MessageId::NoCharsetSelected);
    window.FocusCharset();
    return;
  }
  const std::string name = window.CharsetItem(window.CharsetSelectedIndex());
  // Only names are compared, so a table file edited on disk is not read again while its name stays
  // loaded.
  if (name != window.G_LoadedCharset()) {
    if (f_LoadCharset(window) != kTrue) {
      // With the name cleared, the next run loads a table again even if the user goes back to the
      // charset that was loaded before.
      window.G_LoadedCharset().clear();
      return;
    }
    window.G_LoadedCharset() = name;
  }

  // Made only after the charset steps, so a run that ends there creates no file-system object.
  std::unique_ptr<FileSystem> fs =
      makeFileSystem ? makeFileSystem() : std::make_unique<FileSystem>();
  const std::string path = window.PathText();
  bool isFolder = false;
  try {
    if (fs->FolderExists(path)) {
      isFolder = true;
      if (Confirm(window, "Convert folder", path, MessageId::ConfirmFolder)) {
        ConvertFolder(window, *fs, window.PathText());
      }
    } else if (fs->FileExists(path)) {
      if (Confirm(window, "Convert file", path, MessageId::ConfirmFile)) {
        ConvertFile(window, *fs, window.PathText());
      }
    } else {
      Show(window, "File or folder not found.", Buttons::Ok, Icon::None, MessageId::NotFound);
    }
  } catch (const FsError& error) {
    // The conversion ends here; files converted before it stay converted. The box names the
    // file being converted (or the folder that could not be read), the system's reason and,
    // where the failing step was on another path, that step and path.
    const auto* conversion = dynamic_cast<const FileConversionError*>(&error);
    const bool folderStep = error.op() == FsOp::OpenFolder || error.op() == FsOp::ListFolder;
    const std::string& subject = conversion != nullptr ? conversion->file() : error.path();
    // A FileConversionError reads as a file error even in a folder run; the folder wording needs a
    // plain FsError from opening or listing a folder.
    std::string text = conversion == nullptr && isFolder && folderStep ? "Error reading folder."
                                                                       : "Error converting file.";
    text += kCrLf + subject + kCrLf + error.reason();
    // For example, when f.html fails because its backup name is taken, the subject is f.html and
    // the brackets hold "link" and the path of f.html.BAK.
    if (error.path() != subject) {
      text += std::string(" (") + FsOpName(error.op()) + " " + error.path() + ")";
    }
    if (isFolder) text += std::string(kCrLf) + "The remaining files were not converted.";
    Show(window, std::move(text), Buttons::Ok, Icon::Exclamation, MessageId::ConversionFailed);
  }
}

}  // namespace veltorin
