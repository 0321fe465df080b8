#include <algorithm>

#include "engine/charset_table.hpp"
#include "window/procedures.hpp"

namespace veltorin {
namespace {

// Charset names are ASCII; a name saved in other letter case (cp1252) still means the table.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) {
    return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
  });
}

}  // namespace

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
  for (int i = 0; i < window.CharsetCount(); ++i) {
    if (window.CharsetItem(i) == name) {
      window.SetCharsetSelectedIndex(i);
      return;
    }
  }
  for (int i = 0; i < window.CharsetCount(); ++i) {
    if (EqualIgnoringCase(window.CharsetItem(i), name)) {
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
