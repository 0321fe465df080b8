#include "settings/file_replace.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/fs.hpp"

namespace veltorin::settings_detail {
namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The file the content goes to: the path itself, or the target of a link at the path.
std::optional<std::string> ResolveTarget(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// Creates a new scratch file beside `target`. Mode 0666 less the umask, as for any new file.
int CreateScratch(const std::string& target, std::string& scratchPath) {
  static std::atomic<unsigned> counter{0};
  std::string name = ".";
  name += NameOf(target);
  name += ".tmp-" + std::to_string(::getpid()) + "-";
  const std::string prefix = JoinPath(FolderOf(target), name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    scratchPath = prefix + std::to_string(counter++);
    int fd =
        ::open(scratchPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) noexcept {
  try {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return std::string();
      return std::nullopt;
    }
    FileHandle file(fd);
    std::string content;
    char buffer[8192];
    for (;;) {
      ssize_t got = ::read(file.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;  // also a folder at the path (EISDIR)
      }
      if (got == 0) break;
      content.append(buffer, static_cast<std::size_t>(got));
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

    std::string scratchPath;
    int fd = CreateScratch(*target, scratchPath);
    if (fd < 0) return false;
    FileHandle scratch(fd);

    bool written = WriteAll(scratch.get(), content.data(), content.size());
    if (written && hadOldFile) {
      if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        // Only root may give the file back to its owner; a plain user keeps the group it can.
        if (::fchown(scratch.get(), old.st_uid, old.st_gid) != 0) {
          (void)::fchown(scratch.get(), static_cast<uid_t>(-1), old.st_gid);
        }
      }
      written = ::fchmod(scratch.get(), old.st_mode & 07777) == 0;
    }
    written = written && ::fsync(scratch.get()) == 0;
    // The close may report a late write error.
    written = ::close(scratch.release()) == 0 && written;
    if (!written || ::rename(scratchPath.c_str(), target->c_str()) != 0) {
      ::unlink(scratchPath.c_str());
      return false;
    }
    try {
      FileSystem().FlushFolder(FolderOf(*target));
    } catch (const FsError&) {
      // Best effort: the rename has happened either way.
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace veltorin::settings_detail
