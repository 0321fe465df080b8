#pragma once

#include <string>
#include <utility>

#include "engine/conversion.hpp"
#include "fs/fs.hpp"
#include "window/window_state.hpp"

namespace veltorin {

// The window's controls as conversion options, read at the moment the engine asks.
class WindowOptions : public ConversionOptions {
 public:
  explicit WindowOptions(const WindowState& window) : window_(window) {}
  [[nodiscard]] bool Backup() const override { return window_.BackupState() == 1; }
  [[nodiscard]] bool Subfolders() const override { return window_.SubfoldersState() == 1; }
  [[nodiscard]] std::string Extensions() const override { return window_.ExtensionsText(); }

 private:
  const WindowState& window_;
};

inline constexpr int kTrue = -1;
inline constexpr int kFalse = 0;

// Lists the files of the charset folder in the charset list, in natural order (NaturalLess), and
// selects the first item equal to `name`, or failing that the first equal to it but for the
// letter case of A-Z. Throws FsError when the folder cannot be listed.
void FillCharsetList(WindowState& window, const std::string& name);

// Loads the selected charset into G_Entities. Returns kTrue, or kFalse after telling the user.
[[nodiscard]] int f_LoadCharset(WindowState& window);

// The load failure text for a charset name.
[[nodiscard]] std::string CharsetLoadErrorText(const std::string& name);

// A file's conversion that failed, as ConvertFile and ConvertFolder throw it: the FsError (whose
// error names the file, `file`), the step it failed at and the files it left beside the file.
class ConversionFailure : public FsError {
 public:
  ConversionFailure(Failed failed, std::string target)
      : FsError(failed.error), failed_(std::move(failed)), target_(std::move(target)) {}
  [[nodiscard]] const Failed& failed() const { return failed_; }
  // The file the steps acted on, FILE.TMP and FILE.BAK beside it: the file converted, for a
  // link the file it leads to.
  [[nodiscard]] const std::string& target() const { return target_; }

 private:
  Failed failed_;
  std::string target_;
};

// Converts one file in place, asking about each byte the table lacks and closing with
// "File converted successfully." or "No character to convert found.". A failure is thrown as a
// ConversionFailure; after one, the file stands unchanged and no closing box is shown.
void ConvertFile(WindowState& window, FileSystem& fs, const std::string& path);

// Converts every file of the folder whose extension is in the list, and with the sub-folder
// option on, of every folder below it, each as ConvertFile does. A symbolic link that leads out
// of the folder is passed by, silently. The first failure ends the walk and is thrown.
void ConvertFolder(WindowState& window, FileSystem& fs, const std::string& folder);

}  // namespace veltorin
