/*
 * Fills the window's charset list from the charset folder and loads the selected entry into the
 * window's entity table, telling the user in a box when that fails.
 */
#include "engine/ascii_case.hpp"
#include "engine/charset_table.hpp"
#include "window/procedures.hpp"

namespace veltorin {

std::string CharsetLoadErrorText(const std::string& name) {
  return std::string("Error loading charset.") + kCrLf + "Verify that file " + name +
         " exists and isn't in use.";
}

void FillCharsetList(WindowState& window, const std::string& name) {
  window.CharsetClear();
  FileSystem fs;
  for (const auto& charset : ListCharsets(fs, window.CharsetFolder())) {
    window.CharsetAppend(charset);
  }
  // The exact pass covers the whole list first, so "CP1252" wins even where "cp1252" stands
  // earlier.
  for (int i = 0; i < window.CharsetCount(); ++i) {
    if (window.CharsetItem(i) == name) {
      window.SetCharsetSelectedIndex(i);
      return;
    }
  }
  // If this pass finds nothing either, no selection is made here; DoConvert refuses to run at
  // index -1.
  for (int i = 0; i < window.CharsetCount(); ++i) {
    if (SameIgnoringAsciiCase(window.CharsetItem(i), name)) {
      window.SetCharsetSelectedIndex(i);
      return;
    }
  }
}

int f_LoadCharset(WindowState& window) {
  const std::string name = window.CharsetItem(window.CharsetSelectedIndex());
  FileSystem fs;
  if (LoadCharsetTable(fs, window.CharsetFolder(), name, window.G_Entities()).loaded()) {
    return kTrue;
  }
  ShowOkBox(window, CharsetLoadErrorText(name), Icon::Exclamation, window.Caption());
  return kFalse;
}

}  // namespace veltorin
