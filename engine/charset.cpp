#include "engine/charset.hpp"

#include <algorithm>
#include <cstring>

#include "engine/fs.hpp"
#include "engine/natural_order.hpp"

namespace veltorin {
namespace {

// Splits the buffered bytes of a charset file into lines ending at LF (a CR before the LF
// belongs to the line end), handing each to `onLine`; returns false as soon as `onLine` does.
template <typename OnLine>
bool ForEachLine(FileSystem& fs, const FileHandle& file, const std::string& path, OnLine onLine) {
  std::string pending;
  char buffer[1 << 16];
  for (;;) {
    std::size_t got = fs.Read(file, path, buffer, sizeof buffer);
    if (got == 0) break;
    const char* start = buffer;
    const char* end = buffer + got;
    while (const char* lf = static_cast<const char*>(std::memchr(start, '\n', end - start))) {
      pending.append(start, lf);
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      if (!onLine(pending)) return false;
      pending.clear();
      start = lf + 1;
    }
    pending.append(start, end);
  }
  // The last line needs no line end.
  return pending.empty() || onLine(pending);
}

}  // namespace

std::string CharsetLoadErrorText(const std::string& name) {
  return std::string("Error loading charset.") + kCrLf + "Verify that file " + name +
         " exists and isn't in use.";
}

void FillCharsetList(WindowState& window, const std::string& name) {
  window.CharsetClear();
  FileSystem fs;
  FolderListing listing = fs.ListFolder(window.CharsetFolder());
  std::sort(listing.files.begin(), listing.files.end(), NaturalLess);
  for (const auto& file : listing.files) window.CharsetAppend(file);
  for (int i = 0; i < window.CharsetCount(); ++i) {
    if (window.CharsetItem(i) == name) {
      window.SetCharsetSelectedIndex(i);
      return;
    }
  }
}

int f_LoadCharset(WindowState& window) {
  const std::string name = window.CharsetItem(window.CharsetSelectedIndex());
  FileSystem fs;
  bool loaded = false;
  try {
    // A name is a file directly inside the charset folder: one with a '/' would lead elsewhere.
    if (name.find('/') != std::string::npos || name.empty() || name == "." || name == "..") {
      throw FsError("open", name, std::make_error_code(std::errc::invalid_argument));
    }
    const std::string path = JoinPath(window.CharsetFolder(), name);
    FileHandle file = fs.OpenForReading(path);
    EntityTable& table = window.G_Entities();
    table.RemoveAll();
    loaded = ForEachLine(fs, file, path, [&table](const std::string& line) {
      auto tab = line.find('\t');
      if (tab == std::string::npos) return true;
      return table.Add(line.substr(0, tab), line.substr(tab + 1));
    });
  } catch (const FsError&) {
    loaded = false;
  }
  if (loaded) return kTrue;
  ShowOkBox(window, CharsetLoadErrorText(name), Icon::Exclamation, window.Caption(),
            MessageId::CharsetLoadFailed);
  return kFalse;
}

}  // namespace veltorin
