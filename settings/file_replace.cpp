#include "settings/file_replace.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs/atomic_file.hpp"
#include "fs/fs.hpp"

namespace veltorin::settings_detail {
namespace {

// The file the content goes to: the path itself, or the target of a link at the path.
std::optional<std::string> ResolveTarget(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) noexcept {
  try {
    // Non-blocking, so a pipe planted under the name cannot hang the window before it appears.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) return std::string();
      return std::nullopt;
    }
    FileHandle file(fd);
    // Only a regular file of sensible size is read: a link to a device such as /dev/zero would
    // otherwise grow the content without end.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > static_cast<off_t>(kMaxSettingsBytes)) {
      return std::nullopt;
    }
    std::string content;
    char buffer[8192];
    for (;;) {
      ssize_t got = ::read(file.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (got == 0) break;
      content.append(buffer, static_cast<std::size_t>(got));
      if (content.size() > kMaxSettingsBytes) return std::nullopt;  // grew while being read
    }
    return content;
  } catch (...) {
    return std::nullopt;
  }
}

bool ReplaceFileContent(const std::string& path, const std::string& content) noexcept {
  try {
    std::optional<std::string> target = ResolveTarget(path);
    if (!target) return false;

    struct stat old {};
    bool hadOldFile = ::stat(target->c_str(), &old) == 0;
    if (!hadOldFile && errno != ENOENT) return false;
    if (hadOldFile && !S_ISREG(old.st_mode)) return false;

    // A new file gets the mode of any new file (0666 less the umask); a replaced one keeps its
    // own, and its owner where allowed.
    FileSystem fs;
    const Place place{fs.OpenFolder(FolderOf(*target)), NameOf(*target)};
    AtomicFile scratch(fs, place.folder, 0666);
    scratch.Write(content.data(), content.size());
    if (hadOldFile) scratch.KeepAttributesOf(old);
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
