#include "window/convert_command.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "window/procedures.hpp"

namespace veltorin {
namespace {

// The path box's text as a full path: a relative one is taken from the program's working folder,
// where the system would look it up, so every box and every file's report shows a full path.
// Nothing else changes: no blank is trimmed, no ".." resolved (a link on the way may lead
// elsewhere); only leading "./" steps go. An empty path stays empty, and names nothing.
std::string FullPath(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::error_code error;
  const std::string workingFolder = std::filesystem::current_path(error).string();
  if (error || workingFolder.empty()) return path;  // then it is looked up as it is
  std::string_view rest = path;
  while (rest.substr(0, 2) == "./") {
    rest.remove_prefix(2);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  }
  if (rest.empty() || rest == ".") return workingFolder;
  return JoinPath(workingFolder, std::string(rest));
}

Button Show(WindowState& window, std::string text, Buttons buttons, Icon icon) {
  MessageBoxRequest box;
  box.text = std::move(text);
  box.buttons = buttons;
  box.defaultButton = buttons == Buttons::Ok ? Button::Ok : Button::Yes;
  box.icon = icon;
  box.title = window.Caption();
  return window.MessageBox(box);
}

// What a failed step did to the user's files, e.g. "cannot replace page.html". `file` names the
// file converted as the steps acted on it.
std::string StepText(FileStep step, const std::string& file) {
  switch (step) {
    case FileStep::Convert:
      break;
    case FileStep::Read:
      return "cannot read " + file;
    case FileStep::CreateTemp:
      return "cannot create " + file + ".TMP";
    case FileStep::WriteTemp:
      return "cannot write " + file + ".TMP";
    case FileStep::DeleteTemp:
      return "cannot delete " + file + ".TMP";
    case FileStep::DeleteBackup:
      return "cannot delete " + file + ".BAK";
    case FileStep::MakeBackup:
      return "cannot create " + file + ".BAK";
    case FileStep::DeleteFile:
      return "cannot delete " + file;
    case FileStep::Replace:
      return "cannot replace " + file;
  }
  return {};
}

// The box of a file's failed conversion: the file, the system's reason with the step by what it
// did to the user's files (never by a scratch file's name), and which files it left beside the
// file. The file the steps acted on goes by its name alone when it stands in the folder of the
// path shown, else (the file a link leads to) by its full path.
std::string FailureText(const ConversionFailure& failure, bool folderRun) {
  const Failed& failed = failure.failed();
  const std::string& shown = failed.error.file;
  const std::string& target = failure.target();
  const std::string file = FolderOf(target) == FolderOf(shown) ? NameOf(target) : target;
  std::string text = std::string("Error converting file.") + kCrLf + shown + kCrLf;
  text += failed.error.reason();
  const std::string step = StepText(failed.step, file);
  if (!step.empty()) text += " (" + step + ")";
  if (failed.tempLeft) text += kCrLf + file + ".TMP holds the converted text.";
  if (failed.backupLeft) text += kCrLf + file + ".BAK holds the unconverted file.";
  if (folderRun) text += std::string(kCrLf) + "The remaining files were not converted.";
  return text;
}

bool Confirm(WindowState& window, const char* words, const std::string& path) {
  return Show(window, words + std::string(kCrLf) + "  " + path + kCrLf + "?", Buttons::YesNo,
              Icon::None) == Button::Yes;
}

}  // namespace

void DoConvert(WindowState& window, const FileSystemFactory& makeFileSystem) {
  if (window.CharsetSelectedIndex() == -1) {
    Show(window, "Please select a charset.", Buttons::Ok, Icon::Exclamation);
    window.FocusCharset();
    return;
  }
  const std::string name = window.CharsetItem(window.CharsetSelectedIndex());
  if (name != window.G_LoadedCharset()) {
    if (f_LoadCharset(window) != kTrue) {
      window.G_LoadedCharset().clear();
      return;
    }
    window.G_LoadedCharset() = name;
  }

  std::unique_ptr<FileSystem> fs =
      makeFileSystem ? makeFileSystem() : std::make_unique<FileSystem>();
  const std::string path = FullPath(window.PathText());
  bool isFolder = false;
  try {
    if (fs->FolderExists(path)) {
      isFolder = true;
      if (Confirm(window, "Convert folder", path)) {
        ConvertFolder(window, *fs, path);
      }
    } else if (fs->FileExists(path)) {
      if (Confirm(window, "Convert file", path)) {
        ConvertFile(window, *fs, path);
      }
    } else {
      Show(window, "File or folder not found.", Buttons::Ok, Icon::None);
    }
  } catch (const ConversionFailure& failure) {
    // The conversion ends here; files converted before it stay converted.
    Show(window, FailureText(failure, isFolder), Buttons::Ok, Icon::Exclamation);
  } catch (const FsError& error) {
    // The walk ends here; files converted before it stay converted. The box names the folder
    // that could not be read (or the file), the system's reason and, where the failing step was
    // on another path, that step and path.
    const FileError& failure = error.error();
    const bool conversion = !failure.file.empty();
    const bool folderStep = failure.op == FsOp::OpenFolder || failure.op == FsOp::ListFolder;
    const std::string& subject = conversion ? failure.file : failure.path;
    std::string text =
        !conversion && isFolder && folderStep ? "Error reading folder." : "Error converting file.";
    text += kCrLf + subject + kCrLf + failure.reason();
    if (failure.path != subject) {
      text += std::string(" (") + FsOpName(failure.op) + " " + failure.path + ")";
    }
    if (isFolder) text += std::string(kCrLf) + "The remaining files were not converted.";
    Show(window, std::move(text), Buttons::Ok, Icon::Exclamation);
  }
}

}  // namespace veltorin
