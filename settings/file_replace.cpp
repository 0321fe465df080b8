#include "settings/file_replace.hpp"

#include <sys/stat.h>

#include <system_error>

#include "fs/atomic_file.hpp"
#include "fs/fs.hpp"

namespace veltorin::settings_detail {

std::optional<std::string> ReadWholeFile(const std::string& path) noexcept {
  try {
    FileSystem fs;
    return ReadWholeFile(fs, path);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> ReadWholeFile(FileSystem& fs, const std::string& path) noexcept {
  try {
    // Only a regular file is opened (never blocking: a pipe planted under the name cannot hang
    // the window before it appears), and only one of sensible size is read: a link to a device
    // such as /dev/zero would otherwise grow the content without end.
    FileHandle file;
    try {
      file = fs.OpenByPath(path);
    } catch (const FsError& error) {
      if (error.code() == std::errc::no_such_file_or_directory) return std::string();
      return std::nullopt;
    }
    if (fs.Stat(file, path).st_size > static_cast<off_t>(kMaxSettingsBytes)) return std::nullopt;
    std::string content;
    char buffer[8192];
    while (const std::size_t got = fs.Read(file, path, buffer, sizeof buffer)) {
      content.append(buffer, got);
      if (content.size() > kMaxSettingsBytes) return std::nullopt;  // grew while being read
    }
    return content;
  } catch (...) {
    return std::nullopt;
  }
}

bool ReplaceFileContent(const std::string& path, const std::string& content) noexcept {
  try {
    FileSystem fs;
    return ReplaceFileContent(fs, path, content);
  } catch (...) {
    return false;
  }
}

bool ReplaceFileContent(FileSystem& fs, const std::string& path,
                        const std::string& content) noexcept {
  try {
    // The file the content goes to: the path itself, or the target of a link at the path, which
    // must exist.
    Place place{fs.OpenFolder(FolderOf(path)), NameOf(path)};
    std::optional<struct stat> old = fs.StatEntry(place);
    if (old && S_ISLNK(old->st_mode)) {
      place = fs.PlaceOfFile(path);
      old = fs.StatEntry(place);
      if (!old) return false;
    }
    if (old && !S_ISREG(old->st_mode)) return false;

    // A new file gets the mode of any new file (0666 less the umask); a replaced one keeps its
    // own, and its owner where allowed.
    AtomicFile scratch(fs, place.folder, 0666);
    scratch.Write(content.data(), content.size());
    if (old) scratch.KeepAttributesOf(*old);
    scratch.FlushAndClose();
    scratch.ReplaceOver(place);
    try {
      FlushFolderOf(fs, place);
    } catch (const FsError&) {
      // Best effort: the rename has happened either way.
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace veltorin::settings_detail
