#include "cli/server_charset.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace veltorin {
namespace {

// More than any .htaccess holds: a larger file is not read whole.
constexpr std::size_t kMostRead = 1 << 20;

// The extension of a file name, lower case, without its dot.
std::string ExtensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

const ServerCharsets::Directives& ServerCharsets::Read(const std::string& path) {
  auto found = read_.find(path);
  if (found != read_.end()) return *found->second;
  std::string text;
  try {
    // Only a regular file: a FIFO planted there would hang the run.
    if (S_ISREG(fs_.StatPath(path).st_mode)) {
      const FileHandle file = fs_.OpenByPath(path);
      char buffer[1 << 14];
      while (text.size() < kMostRead) {
        const std::size_t got = fs_.Read(file, path, buffer, sizeof buffer);
        if (got == 0) break;
        text.append(buffer, got);
      }
    }
  } catch (const FsError&) {
    text.clear();  // none there, or not readable: nothing to say about it
  }
  auto directives = std::make_unique<const Directives>(HtaccessCharsets(text));
  return *read_.emplace(path, std::move(directives)).first->second;
}

const ServerCharsets::Chain& ServerCharsets::ChainOf(const std::string& folder,
                                                     const std::string& top) {
  std::string key = folder;
  key += '\0';
  key += top;
  auto found = chains_.find(key);
  if (found != chains_.end()) return *found->second;
  auto chain = std::make_unique<Chain>();
  for (std::string& path : HtaccessPaths(folder, top)) {
    const Directives& directives = Read(path);
    if (!directives.empty()) chain->emplace_back(std::move(path), &directives);
  }
  return *chains_.emplace(std::move(key), std::move(chain)).first->second;
}

std::vector<FileNote> ServerCharsets::NotesFor(const std::string& folder, const std::string& top,
                                               std::string_view fileName) {
  std::vector<FileNote> notes;
  const Chain* chain = nullptr;
  {
    // The files of one folder come one after another: each folder is looked at once.
    const std::lock_guard lock(mutex_);
    chain = &ChainOf(folder, top);
  }
  if (chain->empty()) return notes;
  const std::string extension = ExtensionOf(fileName);
  for (const auto& [path, directives] : *chain) {
    for (const HtaccessCharset& directive : *directives) {
      if (!directive.extensions.empty() &&
          std::find(directive.extensions.begin(), directive.extensions.end(), extension) ==
              directive.extensions.end()) {
        continue;
      }
      FileNote note;
      note.kind = FileNote::Kind::ServerCharset;
      note.path = path;
      note.line = directive.line;
      note.directive = directive.directive;
      note.charset = directive.charset;
      notes.push_back(std::move(note));
    }
  }
  return notes;
}

}  // namespace veltorin
