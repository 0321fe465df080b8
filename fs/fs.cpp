#include "fs/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace veltorin {
namespace {

// Writes of this size or more start write-back at once.
constexpr std::uint64_t kWriteBackStart = 512 << 10;

// Starts writing the file's changed pages to the disk without waiting, so the disk works while
// the rest is being made and the flush finds little left. Only a hint: the flush still waits
// for every byte, and reports what fails.
void StartWriteBack(const FileHandle& file) {
  ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

[[noreturn]] void Fail(FsOp op, const std::string& path, int error = errno) {
  throw FsError(op, path, std::error_code(error, std::generic_category()));
}

// Fails for a name the system would see cut short at a NUL byte.
void CheckName(FsOp op, const std::string& name, const std::string& path) {
  if (name.find('\0') != std::string::npos) throw FsError(op, path, NameHoldsNul());
}

bool StatFollowing(const std::string& path, struct stat& info) {
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0;
}

// The target of the symbolic link `name` in the folder `at`; -1 with errno set on failure.
bool ReadLinkAt(int at, const std::string& name, std::string& target) {
  target.assign(256, '\0');
  for (;;) {
    const ssize_t size = ::readlinkat(at, name.c_str(), target.data(), target.size());
    if (size < 0) return false;
    if (static_cast<std::size_t>(size) < target.size()) {
      target.resize(static_cast<std::size_t>(size));
      return true;
    }
    target.assign(target.size() * 2, '\0');
  }
}

// The names of a path between its slashes, without empty ones and "." (".." is kept).
std::vector<std::string> NamesOf(std::string_view path) {
  std::vector<std::string> names;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty() && name != ".") names.emplace_back(name);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

std::string JoinNames(const std::vector<std::string>& names, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) joined += '/';
    joined += names[i];
  }
  return joined;
}

// A folder's real path, found from its descriptor (no name is looked up again); the path it was
// opened by, made real, where /proc is not mounted.
std::string RealPathOf(const Folder& folder) {
  std::string target;
  if (ReadLinkAt(AT_FDCWD, "/proc/self/fd/" + std::to_string(folder.fd()), target) &&
      !target.empty() && target.front() == '/') {
    return target;
  }
  char* resolved = ::realpath(folder.path().c_str(), nullptr);
  if (resolved == nullptr) Fail(FsOp::OpenFolder, folder.path());
  std::string result(resolved);
  ::free(resolved);
  return result;
}

bool IsReadOnly(const struct stat& info) {
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

const char* FsOpName(FsOp op) {
  switch (op) {
    case FsOp::Open:
      return "open";
    case FsOp::OpenFolder:
      return "open folder";
    case FsOp::ListFolder:
      return "list folder";
    case FsOp::Lock:
      return "lock";
    case FsOp::Read:
      return "read";
    case FsOp::Stat:
      return "stat";
    case FsOp::Create:
      return "create";
    case FsOp::Write:
      return "write";
    case FsOp::SetPermissions:
      return "set permissions of";
    case FsOp::SetOwner:
      return "set owner of";
    case FsOp::SetAttribute:
      return "set extended attribute of";
    case FsOp::Flush:
      return "flush";
    case FsOp::FlushFolder:
      return "flush folder";
    case FsOp::Remove:
      return "remove";
    case FsOp::Delete:
      return "delete";
    case FsOp::Move:
      return "move";
    case FsOp::Link:
      return "link";
    case FsOp::Convert:
      return "convert";
  }
  return "change";
}

std::string FileError::reason() const {
  if (!code) return detail;
  return detail.empty() ? code.message() : detail + ": " + code.message();
}

std::string FileError::what() const {
  return std::string(FsOpName(op)) + " " + path + ": " + reason();
}

FsError::FsError(FsOp op, std::string path, std::error_code code, std::string detail)
    : FsError(FileError{op, std::move(path), code, std::move(detail), {}}) {}

FsError::FsError(FileError error) : std::runtime_error(error.what()), error_(std::move(error)) {}

FileError CurrentFailure(FsOp op, const std::string& path) {
  try {
    throw;
  } catch (const FsError& error) {
    return error.error();
  } catch (const std::bad_alloc&) {
    return {op, path, NotEnoughMemory(), {}, {}};
  } catch (const std::system_error& error) {
    return {op, path, error.code(), {}, {}};
  } catch (const std::exception& error) {
    return {op, path, {}, error.what(), {}};
  } catch (...) {
    return {op, path, {}, "an unknown failure", {}};
  }
}

namespace {

// The engine's own reasons, beside the system's.
class ConversionCategory : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "veltorin"; }
  [[nodiscard]] std::string message(int value) const override {
    switch (value) {
      case 1:
        return "changed while being converted";
      case 2:
        return "link leads outside the folder being converted";
      case 3:
        return "changed while being restored";
      case 4:
        return "name holds a NUL byte";
      default:
        return "not enough memory";
    }
  }
};
const ConversionCategory kConversionCategory;

}  // namespace

std::error_code ChangedWhileConverting() {
  return {1, kConversionCategory};
}

std::error_code LeadsOutsideTheFolder() {
  return {2, kConversionCategory};
}

std::error_code ChangedWhileRestoring() {
  return {3, kConversionCategory};
}

std::error_code NameHoldsNul() {
  return {4, kConversionCategory};
}

std::error_code NotEnoughMemory() {
  return {5, kConversionCategory};
}

std::string Place::path() const {
  return folder ? JoinPath(folder->path(), name) : name;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileSystem::FolderExists(const std::string& path) {
  struct stat info {};
  return StatFollowing(path, info) && S_ISDIR(info.st_mode);
}

bool FileSystem::FileExists(const std::string& path) {
  struct stat info {};
  return StatFollowing(path, info) && S_ISREG(info.st_mode);
}

template <typename Open>
int FileSystem::OpenWaiting(const Open& open) {
  auto waited = std::chrono::milliseconds(0);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const int fd = open();
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
    const int error = errno;
    if (!WaitForDescriptor(waited)) {
      errno = error;
      return -1;
    }
    std::this_thread::sleep_for(pause);
    waited += pause;
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

bool FileSystem::WaitForDescriptor(std::chrono::milliseconds waited) {
  return waited < lockPatience_;
}

FolderRef FileSystem::OpenFolderAt(int at, const std::string& name, int follow, std::string path,
                                   std::string inTree) {
  CheckName(FsOp::OpenFolder, name, path);
  const int flags = O_DIRECTORY | O_CLOEXEC | follow;
  // A folder that may be entered but not read is held all the same: its files can be opened.
  bool readable = true;
  int fd = OpenWaiting([&] { return ::openat(at, name.c_str(), O_RDONLY | flags); });
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = OpenWaiting([&] { return ::openat(at, name.c_str(), O_PATH | flags); });
  }
  if (fd < 0) Fail(FsOp::OpenFolder, path);
  FileHandle handle(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) Fail(FsOp::OpenFolder, path);
  if (!S_ISDIR(info.st_mode)) Fail(FsOp::OpenFolder, path, ENOTDIR);
  return std::make_shared<const Folder>(std::move(handle), readable, std::move(path),
                                        std::move(inTree), info.st_dev, info.st_ino);
}

struct stat FileSystem::StatPath(const std::string& path) {
  CheckName(FsOp::Stat, path, path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) Fail(FsOp::Stat, path);
  return info;
}

bool FileSystem::CanWrite(const std::string& path) {
  return path.find('\0') == std::string::npos && ::access(path.c_str(), W_OK) == 0;
}

bool FileSystem::MakeFolder(const std::string& path, mode_t mode) {
  if (path.find('\0') != std::string::npos) return false;
  return ::mkdir(path.c_str(), mode) == 0 || (errno == EEXIST && FolderExists(path));
}

FolderRef FileSystem::OpenFolder(const std::string& path) {
  return OpenFolderAt(AT_FDCWD, path, 0, path, {});
}

FolderRef FileSystem::OpenSubFolder(const Place& place) {
  const std::string& above = place.folder->inTree();
  return OpenFolderAt(place.folder->fd(), place.name, O_NOFOLLOW, place.path(),
                      above.empty() ? place.name : above + "/" + place.name);
}

Place FileSystem::PlaceOfFile(const std::string& path) {
  CheckName(FsOp::Open, path, path);
  std::string current = path;
  for (int hops = 0;; ++hops) {
    FolderRef folder = OpenFolder(FolderOf(current));
    std::string name = NameOf(current);
    struct stat info {};
    if (::fstatat(folder->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(info.st_mode)) {
      return {std::move(folder), std::move(name)};
    }
    if (hops == 40) Fail(FsOp::Open, path, ELOOP);
    std::string target;
    if (!ReadLinkAt(folder->fd(), name, target)) Fail(FsOp::Open, path);
    current =
        !target.empty() && target.front() == '/' ? target : JoinPath(FolderOf(current), target);
  }
}

FolderRef FileSystem::OpenBeneath(const FolderRef& root, const std::string& inTree) {
  if (inTree.empty()) return root;
  // One call where the kernel has it (Linux 5.6): no link followed, nothing above the root.
  static std::atomic<bool> noBeneathCall{false};
  if (!noBeneathCall.load(std::memory_order_relaxed)) {
    const std::string path = JoinPath(root->path(), inTree);
    CheckName(FsOp::OpenFolder, inTree, path);
    auto open = [&](std::uint64_t mode) {
      open_how how{};
      how.flags = mode | O_DIRECTORY | O_CLOEXEC;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      return static_cast<int>(::syscall(SYS_openat2, root->fd(), inTree.c_str(), &how, sizeof how));
    };
    bool readable = true;
    int fd = OpenWaiting([&] { return open(O_RDONLY); });
    if (fd < 0 && errno == EACCES) {
      readable = false;
      fd = OpenWaiting([&] { return open(O_PATH); });
    }
    if (fd >= 0) {
      FileHandle handle(fd);
      struct stat info {};
      if (::fstat(fd, &info) != 0) Fail(FsOp::OpenFolder, path);
      return std::make_shared<const Folder>(std::move(handle), readable, path, inTree, info.st_dev,
                                            info.st_ino);
    }
    // Not there (ENOSYS), or kept from this process (a seccomp filter answering EPERM).
    if (errno != ENOSYS && errno != EPERM) Fail(FsOp::OpenFolder, path);
    noBeneathCall.store(true, std::memory_order_relaxed);
  }
  return OpenStepByStep(root, inTree);
}

FolderRef FileSystem::OpenStepByStep(const FolderRef& root, const std::string& inTree) {
  FolderRef folder = root;
  for (const std::string& name : NamesOf(inTree)) folder = OpenSubFolder({folder, name});
  return folder;
}

Place FileSystem::FollowInTree(const FolderRef& root, const Place& link) {
  const std::string shown = link.path();
  CheckName(FsOp::Open, link.name, shown);
  // The names from the root to the folder being looked in (none of them a link), the folder
  // itself once held, and the names still to follow.
  std::vector<std::string> at = NamesOf(link.folder->inTree());
  FolderRef folder = link.folder;
  std::vector<std::string> pending = {link.name};  // last first
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (at.empty()) throw FsError(FsOp::Open, shown, LeadsOutsideTheFolder());
      at.pop_back();
      folder.reset();
      continue;
    }
    if (!folder) folder = OpenBeneath(root, JoinNames(at, at.size()));
    struct stat info {};
    if (::fstatat(folder->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      Fail(FsOp::Open, shown);
    }
    if (S_ISLNK(info.st_mode)) {
      if (++links > 40) Fail(FsOp::Open, shown, ELOOP);
      std::string target;
      if (!ReadLinkAt(folder->fd(), name, target)) Fail(FsOp::Open, shown);
      if (!target.empty() && target.front() == '/') {
        // Inside the tree only when it starts with the root's own real path.
        const std::string rootPath = RealPathOf(*root);
        const std::size_t length = rootPath == "/" ? 0 : rootPath.size();
        if (target.compare(0, length, rootPath, 0, length) != 0 ||
            (target.size() > length && target[length] != '/')) {
          throw FsError(FsOp::Open, shown, LeadsOutsideTheFolder());
        }
        target.erase(0, length);
        at.clear();
        folder = root;
      }
      std::vector<std::string> names = NamesOf(target);
      if (names.empty()) names.emplace_back(".");  // a link to "/" or the root itself
      pending.insert(pending.end(), names.rbegin(), names.rend());
      continue;
    }
    if (pending.empty()) return {folder, name};
    if (!S_ISDIR(info.st_mode)) Fail(FsOp::Open, shown, ENOTDIR);
    folder = OpenSubFolder({folder, name});
    at.push_back(std::move(name));
  }
  // The link led to a folder by "." or "..": that folder itself.
  if (!folder) folder = OpenBeneath(root, JoinNames(at, at.size()));
  return {folder, {}};
}

FolderListing FileSystem::ListFolder(const FolderRef& folder) {
  if (!folder->readable()) Fail(FsOp::OpenFolder, folder->path(), EACCES);
  // A descriptor of its own for the stream, which closes it; read from the start.
  const int fd = OpenWaiting([&] { return ::fcntl(folder->fd(), F_DUPFD_CLOEXEC, 0); });
  if (fd < 0) Fail(FsOp::OpenFolder, folder->path());
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    Fail(FsOp::OpenFolder, folder->path(), error);
  }
  ::rewinddir(dir);
  FolderListing listing;
  std::vector<std::pair<std::string, FileFacts>> files;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        int error = errno;
        ::closedir(dir);
        Fail(FsOp::ListFolder, folder->path(), error);
      }
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isLink = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat own {};
      isLink = ::fstatat(fd, entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
    }
    // Links are followed; what is neither a regular file nor a folder (a device, a pipe, a
    // dangling link) is no text file to convert and is left out.
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, 0) != 0) continue;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) continue;
    if (isLink) listing.links.push_back(name);
    if (S_ISREG(info.st_mode)) {
      files.emplace_back(std::move(name), FileFacts{info.st_dev, info.st_ino, info.st_size});
    } else {
      listing.subFolders.push_back(std::move(name));
    }
  }
  ::closedir(dir);
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  listing.files.reserve(files.size());
  listing.fileFacts.reserve(files.size());
  for (auto& [name, facts] : files) {
    listing.files.push_back(std::move(name));
    listing.fileFacts.push_back(facts);
  }
  std::sort(listing.subFolders.begin(), listing.subFolders.end());
  std::sort(listing.links.begin(), listing.links.end());
  return listing;
}

std::vector<std::string> FileSystem::ListNames(const FolderRef& folder) {
  if (!folder->readable()) Fail(FsOp::OpenFolder, folder->path(), EACCES);
  const int fd = OpenWaiting([&] { return ::fcntl(folder->fd(), F_DUPFD_CLOEXEC, 0); });
  if (fd < 0) Fail(FsOp::OpenFolder, folder->path());
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    Fail(FsOp::OpenFolder, folder->path(), error);
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int error = errno;
      ::closedir(dir);
      if (error != 0) Fail(FsOp::ListFolder, folder->path(), error);
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

std::optional<struct stat> FileSystem::StatEntry(const Place& place) {
  CheckName(FsOp::Stat, place.name, place.path());
  struct stat info {};
  if (::fstatat(place.folder->fd(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return info;
}

namespace {

// Opens a regular file for reading, the flags given, and hints at its reading.
FileHandle OpenRegular(int fd, const std::string& path) {
  FileHandle file(fd);
  if (!file.valid()) Fail(FsOp::Open, path);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) Fail(FsOp::Open, path);
  if (!S_ISREG(info.st_mode)) Fail(FsOp::Open, path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  // Non-blocking is for the open (a pipe planted under the name must not hang us); on a regular
  // file it changes nothing, so it is left set rather than cleared with one more call per file.
  // Wider read-ahead pays only where reading takes more than the first read-ahead window.
  if (info.st_size > (1 << 20)) ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

}  // namespace

FileHandle FileSystem::OpenForReading(const Place& place) {
  const std::string& name = place.name;
  CheckName(FsOp::Open, name, place.path());
  return OpenRegular(OpenWaiting([&] {
                       return ::openat(place.folder->fd(), name.c_str(), kReadFlags | O_NOFOLLOW);
                     }),
                     place.path());
}

FileHandle FileSystem::OpenByPath(const std::string& path) {
  CheckName(FsOp::Open, path, path);
  return OpenRegular(OpenWaiting([&] { return ::open(path.c_str(), kReadFlags); }), path);
}

bool FileSystem::LockForConversion(const FileHandle& file, const Place& place) {
  // Another conversion of this file ends soon unless it waits for an answer: wait a while for
  // it, then fail rather than hang a batch run behind an open question.
  auto waited = std::chrono::milliseconds(0);
  auto pause = std::chrono::milliseconds(1);
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || waited >= lockPatience_) Fail(FsOp::Lock, place.path());
    std::this_thread::sleep_for(pause);
    waited += pause;
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) Fail(FsOp::Lock, place.path());
  const std::optional<struct stat> named = StatEntry(place);
  return named && opened.st_dev == named->st_dev && opened.st_ino == named->st_ino;
}

std::size_t FileSystem::Read(const FileHandle& file, const std::string& path, char* buffer,
                             std::size_t size) {
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) Fail(FsOp::Read, path);
  }
}

void FileSystem::Rewind(const FileHandle& file, const std::string& path) {
  if (::lseek(file.get(), 0, SEEK_SET) != 0) Fail(FsOp::Read, path);
}

FileHandle FileSystem::CreateUnnamed(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without O_TMPFILE: a name, removed at once.
    std::string name = folder + "/veltorin-convert.XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) Fail(FsOp::Create, folder);
  return FileHandle(fd);
}

void FileSystem::Truncate(const FileHandle& file, const std::string& path) {
  if (::ftruncate(file.get(), 0) != 0) Fail(FsOp::Write, path);
}

struct stat FileSystem::Stat(const FileHandle& file, const std::string& path) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) Fail(FsOp::Stat, path);
  return info;
}

namespace {

constexpr std::string_view kScratchPrefix = ".veltorin-scratch-";

// A scratch file is created, then locked: in between it is empty and new. One that is still
// empty this long after it was made is not being made any more.
constexpr std::time_t kMakingSeconds = 2;

}  // namespace

bool FileSystem::IsScratchName(std::string_view name) {
  return name.substr(0, kScratchPrefix.size()) == kScratchPrefix;
}

bool FileSystem::RemoveStaleScratch(const Place& place) {
  const int at = place.folder->fd();
  const char* name = place.name.c_str();
  const FileHandle file(
      ::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return false;
  struct stat opened {};
  struct stat named {};
  return ::flock(file.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(file.get(), &opened) == 0 &&
         S_ISREG(opened.st_mode) &&
         (opened.st_size > 0 || std::time(nullptr) - opened.st_mtime > kMakingSeconds) &&
         ::fstatat(at, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino && ::unlinkat(at, name, 0) == 0;
}

ScratchFile FileSystem::CreateScratch(const FolderRef& folder, mode_t mode) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0;; ++attempt) {
    std::string name(kScratchPrefix);
    for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = OpenWaiting([&] {
      return ::openat(folder->fd(), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    if (fd >= 0) {
      // Held while the descriptor is open: a later run removes only scratch files whose lock it
      // can take, so a live run's are never removed. Where the file system has no locks, no
      // run removes them.
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      std::string path = JoinPath(folder->path(), name);
      return {{folder, std::move(name)}, std::move(path), FileHandle(fd)};
    }
    if (errno != EEXIST || attempt > 100) Fail(FsOp::Create, JoinPath(folder->path(), name));
  }
}

void FileSystem::Write(const FileHandle& file, const std::string& path, const char* data,
                       std::size_t size) {
  const std::size_t whole = size;
  while (size > 0) {
    ssize_t put = WriteOnce(file, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail(FsOp::Write, path);
    }
    if (put == 0) Fail(FsOp::Write, path, ENOSPC);  // trying again would loop forever
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  if (whole >= kWriteBackStart) StartWriteBack(file);
}

ssize_t FileSystem::WriteOnce(const FileHandle& file, const char* data, std::size_t size) {
  return ::write(file.get(), data, size);
}

void FileSystem::CopyPrefix(const FileHandle& from, const std::string& fromPath,
                            const FileHandle& to, const std::string& toPath, std::uint64_t length) {
  off_t offset = 0;
  while (length > 0) {
    ssize_t copied = ::copy_file_range(from.get(), &offset, to.get(), nullptr, length, 0);
    if (copied > 0) {
      length -= static_cast<std::uint64_t>(copied);
      continue;
    }
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
      Fail(FsOp::Write, toPath);
    }
    // No kernel copy here (or the source shrank): copy through a buffer.
    char buffer[1 << 16];
    while (length > 0) {
      ssize_t got =
          ::pread(from.get(), buffer, std::min<std::uint64_t>(length, sizeof buffer), offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) Fail(FsOp::Read, fromPath);
      if (got == 0) Fail(FsOp::Read, fromPath, EIO);  // the file shrank while being converted
      Write(to, toPath, buffer, static_cast<std::size_t>(got));
      offset += got;
      length -= static_cast<std::uint64_t>(got);
    }
  }
  if (static_cast<std::uint64_t>(offset) >= kWriteBackStart) StartWriteBack(to);
}

void FileSystem::SetMode(const FileHandle& file, const std::string& path, mode_t mode) {
  if (::fchmod(file.get(), mode) != 0) Fail(FsOp::SetPermissions, path);
}

bool FileSystem::SetOwner(const FileHandle& file, const std::string& path, uid_t owner,
                          gid_t group) {
  if (::fchown(file.get(), owner, group) == 0) return true;
  if (errno == EPERM || errno == EINVAL) return false;
  Fail(FsOp::SetOwner, path);
}

namespace {

// The names of the open file's extended attributes; none where the file system has none.
std::vector<std::string> AttributeNames(const FileHandle& file, const std::string& path) {
  std::string buffer;
  for (;;) {
    ssize_t size = ::flistxattr(file.get(), nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return {};
    if (size < 0) Fail(FsOp::Stat, path);
    buffer.resize(static_cast<std::size_t>(size));
    size = ::flistxattr(file.get(), buffer.data(), buffer.size());
    if (size < 0 && errno == ERANGE) continue;  // one was added meanwhile
    if (size < 0) Fail(FsOp::Stat, path);
    buffer.resize(static_cast<std::size_t>(size));
    break;
  }
  std::vector<std::string> names;
  for (std::size_t start = 0; start < buffer.size();) {
    std::size_t end = buffer.find('\0', start);
    if (end == std::string::npos) end = buffer.size();
    if (end > start) names.push_back(buffer.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The attribute's value; none when the file does not have it.
std::optional<std::string> AttributeValue(int fd, const std::string& name, int& error) {
  std::string value;
  for (;;) {
    ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size >= 0) {
      value.resize(static_cast<std::size_t>(size));
      size = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (size >= 0) {
        value.resize(static_cast<std::size_t>(size));
        return value;
      }
      if (errno == ERANGE) continue;  // it grew meanwhile
    }
    error = errno;
    return std::nullopt;
  }
}

}  // namespace

void FileSystem::CopyAttributes(const FileHandle& from, const std::string& fromPath,
                                const FileHandle& to, const std::string& toPath) {
  const std::vector<std::string> wanted = AttributeNames(from, fromPath);
  for (const std::string& name : AttributeNames(to, toPath)) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
    if (::fremovexattr(to.get(), name.c_str()) != 0 && errno != ENODATA) {
      throw FsError(FsOp::SetAttribute, fromPath, std::error_code(errno, std::generic_category()),
                    "cannot drop extended attribute " + name);
    }
  }
  for (const std::string& name : wanted) {
    int error = 0;
    std::optional<std::string> value = AttributeValue(from.get(), name, error);
    if (!value) {
      if (error == ENODATA) continue;  // removed meanwhile
      throw FsError(FsOp::SetAttribute, fromPath, std::error_code(error, std::generic_category()),
                    "cannot read extended attribute " + name);
    }
    // A failure names the original: its attribute is what would be lost.
    SetAttribute(to, fromPath, name, *value);
  }
}

void FileSystem::SetAttribute(const FileHandle& file, const std::string& path,
                              const std::string& name, const std::string& value) {
  if (::fsetxattr(file.get(), name.c_str(), value.data(), value.size(), 0) == 0) return;
  const int error = errno;
  // A label the new file was given anyway needs no setting.
  int ignored = 0;
  if (AttributeValue(file.get(), name, ignored) == value) return;
  throw FsError(FsOp::SetAttribute, path, std::error_code(error, std::generic_category()),
                "cannot keep extended attribute " + name);
}

bool FileSystem::Unchanged(const FileHandle& file, const Place& place, const struct stat& opened) {
  struct stat now {};
  if (::fstat(file.get(), &now) != 0) Fail(FsOp::Stat, place.path());
  const std::optional<struct stat> named = StatEntry(place);
  return named && named->st_dev == opened.st_dev && named->st_ino == opened.st_ino &&
         now.st_size == opened.st_size && now.st_mtim.tv_sec == opened.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec;
}

void FileSystem::StartFlush(const FileHandle& file) {
  StartWriteBack(file);
}

void FileSystem::Flush(const FileHandle& file, const std::string& path) {
  if (::fdatasync(file.get()) != 0) Fail(FsOp::Flush, path);
}

bool FileSystem::FlushFileSystem(const FileHandle& file, const std::string& path) {
  // Local file systems whose syncfs writes all data and metadata and then flushes the disk.
  static constexpr unsigned long kWholeFlushTypes[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0xF2F52010,  // f2fs
      0x01021994,  // tmpfs
  };
  struct statfs info {};
  if (::fstatfs(file.get(), &info) != 0) Fail(FsOp::Flush, path);
  const auto type = static_cast<unsigned long>(info.f_type);
  if (std::find(std::begin(kWholeFlushTypes), std::end(kWholeFlushTypes), type) ==
      std::end(kWholeFlushTypes)) {
    return false;
  }
  if (::syncfs(file.get()) != 0) Fail(FsOp::Flush, path);
  return true;
}

void FileSystem::FlushFolder(const FolderRef& folder) {
  // A folder held without the right to read it cannot be flushed by itself.
  if (!folder->readable()) Fail(FsOp::FlushFolder, folder->path(), EACCES);
  // Some file systems cannot flush a folder; the renames are then as durable as they get.
  if (::fsync(folder->fd()) != 0 && errno != EINVAL && errno != EROFS) {
    Fail(FsOp::FlushFolder, folder->path());
  }
}

bool FileSystem::Remove(const Place& place) {
  CheckName(FsOp::Remove, place.name, place.path());
  if (::unlinkat(place.folder->fd(), place.name.c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  Fail(FsOp::Remove, place.path());
}

void FileSystem::CheckDeletable(const Place& place) {
  CheckName(FsOp::Delete, place.name, place.path());
  struct stat info {};
  if (::fstatat(place.folder->fd(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    Fail(FsOp::Delete, place.path());
  }
  if (S_ISDIR(info.st_mode)) Fail(FsOp::Delete, place.path(), EISDIR);
  if (!S_ISLNK(info.st_mode) && IsReadOnly(info)) Fail(FsOp::Delete, place.path(), EACCES);
}

void FileSystem::Delete(const Place& place) {
  CheckDeletable(place);
  if (!Remove(place)) Fail(FsOp::Remove, place.path(), ENOENT);
}

void FileSystem::Move(const Place& from, const Place& to) {
  CheckName(FsOp::Move, from.name, from.path());
  CheckName(FsOp::Move, to.name, to.path());
  const int fromFolder = from.folder->fd();
  const int toFolder = to.folder->fd();
  if (::renameat2(fromFolder, from.name.c_str(), toFolder, to.name.c_str(), RENAME_NOREPLACE) ==
      0) {
    return;
  }
  if (errno != EINVAL && errno != ENOSYS) Fail(FsOp::Move, from.path());
  // No atomic no-replace rename on this file system: link the new name, then drop the old one.
  if (::linkat(fromFolder, from.name.c_str(), toFolder, to.name.c_str(), 0) != 0) {
    Fail(FsOp::Move, from.path());
  }
  if (::unlinkat(fromFolder, from.name.c_str(), 0) != 0) Fail(FsOp::Move, from.path());
}

bool FileSystem::Link(const Place& from, const Place& to) {
  CheckName(FsOp::Link, from.name, from.path());
  CheckName(FsOp::Link, to.name, to.path());
  if (::linkat(from.folder->fd(), from.name.c_str(), to.folder->fd(), to.name.c_str(), 0) == 0) {
    return true;
  }
  switch (errno) {
    case EPERM:
    case EOPNOTSUPP:
    case EXDEV:
    case EMLINK:
      return false;
    default:
      Fail(FsOp::Link, to.path());
  }
}

void FileSystem::Replace(const Place& from, const Place& to) {
  CheckName(FsOp::Move, from.name, from.path());
  CheckName(FsOp::Move, to.name, to.path());
  if (::renameat(from.folder->fd(), from.name.c_str(), to.folder->fd(), to.name.c_str()) != 0) {
    Fail(FsOp::Move, from.path());
  }
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProgramFolder() {
  std::string buffer(4096, '\0');
  for (;;) {
    ssize_t size = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (size < 0) return ".";
    if (static_cast<std::size_t>(size) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(size));
      return FolderOf(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace veltorin
