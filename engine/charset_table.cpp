#include "engine/charset_table.hpp"

#include <algorithm>
#include <cstring>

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

std::vector<std::string> ListCharsets(FileSystem& fs, const std::string& folder) {
  std::vector<std::string> names = fs.ListFolder(fs.OpenFolder(folder)).files;
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

CharsetLoad LoadCharsetTable(FileSystem& fs, const std::string& folder, const std::string& name,
                             EntityTable& table) {
  CharsetLoad result;
  // A name is a file directly inside the charset folder: one with a '/' would lead elsewhere.
  if (name.find('/') != std::string::npos || name.empty() || name == "." || name == "..") {
    result.status = CharsetLoad::Status::BadName;
    return result;
  }
  const std::string path = JoinPath(folder, name);
  FileHandle file;
  try {
    file = fs.OpenByPath(path);
  } catch (const FsError& error) {
    result.status = CharsetLoad::Status::OpenFailed;
    result.error = error;
    return result;
  }
  table.RemoveAll();
  std::size_t line = 0;
  try {
    const bool whole = ForEachLine(fs, file, path, [&](const std::string& text) {
      ++line;
      auto tab = text.find('\t');
      if (tab == std::string::npos) return true;
      std::string key = text.substr(0, tab);
      if (table.Add(key, text.substr(tab + 1))) return true;
      result.key = std::move(key);
      return false;
    });
    if (!whole) {
      result.status = CharsetLoad::Status::DuplicateKey;
      result.line = line;
    }
  } catch (const FsError& error) {
    result.status = CharsetLoad::Status::ReadFailed;
    result.error = error;
  }
  return result;
}

}  // namespace veltorin
