/*
 * Wraps the Linux file calls that a conversion needs and turns their failures into FsError, which
 * carries the operation, the path and the system's code. Outcomes a caller can act on, such as a
 * missing file or a refused change of owner, come back as return values instead. A replacement
 * runs through CreateScratch, Write or CopyPrefix, SetOwner, CopyAttributes, SetMode, Flush,
 * Replace and FlushFolder, in that order. Locks belong to open descriptors, so they last as long
 * as the FileHandle that took them.
 */
#include "engine/fs/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <random>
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

// The default argument reads errno at the moment of the call. Code that must clean up first saves
// errno and passes it, because close or closedir may overwrite it.
[[noreturn]] void Fail(FsOp op, const std::string& path, int error = errno) {
  throw FsError(op, path, std::error_code(error, std::generic_category()));
}

bool StatPath(const std::string& path, struct stat& info) {
  return ::stat(path.c_str(), &info) == 0;
}

// One write bit for anyone is enough to count as writable: 0444 is read-only, 0464 is not. Who the
// process runs as plays no part.
bool IsReadOnly(const struct stat& info) {
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// The words are chosen to stand directly before a path in FsError's message. The switch has no
// default, so a compiler can warn when a new FsOp lacks its case; the last return serves values
// outside the enum.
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
  }
  return "change";
}

// The base class is initialized first, while path and detail still hold their text; only then are
// they moved into the members. A plain failure reads "open /d/a.txt: No such file or directory",
// and a detail goes between the path and the system's message.
FsError::FsError(FsOp op, std::string path, std::error_code code, std::string detail)
    : std::runtime_error(std::string(FsOpName(op)) + " " + path + ": " +
                         (detail.empty() ? code.message() : detail + ": " + code.message())),
      op_(op),
      path_(std::move(path)),
      code_(code),
      detail_(std::move(detail)) {}

namespace {

// The engine's own reasons, beside the system's.
class ConversionCategory : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "veltorin"; }
  [[nodiscard]] std::string message(int value) const override {
    return value == 1 ? "changed while being converted"
                      : "link leads outside the folder being converted";
  }
};
// Error codes compare equal only when they refer to the same category object, by address, so both
// functions below must use this one instance.
const ConversionCategory kConversionCategory;

}  // namespace

// The value must not be 0, since an error_code of 0 tests as no error. It also selects the text in
// message above.
std::error_code ChangedWhileConverting() {
  return {1, kConversionCategory};
}

std::error_code LeadsOutsideTheFolder() {
  return {2, kConversionCategory};
}

// The descriptor held so far is closed before the new one is taken, which also gives up a lock
// taken through it; AtomicFile's Release relies on this. Without the self check, a handle assigned
// to itself would close its own descriptor and keep the dead number.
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

// Links are followed, and any failure of stat counts as absent, so a folder that cannot be reached
// for lack of permission also gives false.
bool FileSystem::FolderExists(const std::string& path) {
  struct stat info {};
  return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool FileSystem::FileExists(const std::string& path) {
  struct stat info {};
  return StatPath(path, info) && S_ISREG(info.st_mode);
}

// Lists the direct entries only. Each name in links also appears in files or subFolders, according
// to what the link leads to, so a caller can tell a linked folder from a real one.
FolderListing FileSystem::ListFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(FsOp::OpenFolder, path);
  // From here the stream owns the descriptor: closedir closes it, and fd may be used only until
  // then.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    Fail(FsOp::OpenFolder, path, error);
  }
  FolderListing listing;
  std::vector<std::pair<std::string, FileFacts>> files;
  struct stat self {};
  // Device and inode identify the folder whatever path led to it. A failure here does not stop the
  // listing; the two fields then keep their initial values.
  if (::fstat(fd, &self) == 0) {
    listing.device = self.st_dev;
    listing.inode = self.st_ino;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // it must be cleared before each call to tell the two apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        int error = errno;
        ::closedir(dir);
        Fail(FsOp::ListFolder, path, error);
      }
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isLink = entry->d_type == DT_LNK;
    // Some file systems do not report the entry type, so the entry itself is examined without
    // following it.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat own {};
      isLink = ::fstatat(fd, entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
    }
    // Links are followed; what is neither a regular file nor a folder (a device, a pipe, a
    // dangling link) is no text file to convert and is left out.
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, 0) != 0) continue;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) continue;
    // The name is copied here because the branches below move it away; this line has to stay
    // before them.
    if (isLink) listing.links.push_back(name);
    if (S_ISREG(info.st_mode)) {
      files.emplace_back(std::move(name), FileFacts{info.st_dev, info.st_ino, info.st_size});
    } else {
      listing.subFolders.push_back(std::move(name));
    }
  }
  ::closedir(dir);
  // readdir gives no useful order. Sorting name and facts as pairs keeps them together, so that
  // after the split files[i] and fileFacts[i] describe the same entry.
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

// Follows links one at a time and returns the first path that is not a link, even when nothing
// exists there, so a dangling link gives the name it points to. Only the last component is
// resolved; linked folders earlier in the path stay as written.
std::string FileSystem::LinkTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    // Forty rounds are allowed, so a cycle of links ends in an error instead of looping forever.
    if (hops == 40) Fail(FsOp::Open, path, ELOOP);
    // The extra byte reveals truncation, which readlink does not report: for a target of 12 bytes
    // the buffer has 13, and a result of 13 means the link may have grown. Where the size is given
    // as 0, 256 bytes are tried.
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t size = ::readlink(current.c_str(), target.data(), target.size());
    if (size < 0) Fail(FsOp::Open, path);
    if (static_cast<std::size_t>(size) >= target.size()) continue;  // it changed: read it again
    target.resize(static_cast<std::size_t>(size));
    // A relative target counts from the folder holding the link: /a/x pointing to b/c becomes
    // /a/b/c, while an absolute target replaces the whole path.
    current =
        !target.empty() && target.front() == '/' ? target : JoinPath(FolderOf(current), target);
  }
}

// Inode numbers are unique only within one device, so both are needed to tell whether two paths
// name the same file. Links are followed.
std::optional<std::pair<dev_t, ino_t>> FileSystem::Identity(const std::string& path) {
  struct stat info {};
  if (!StatPath(path, info)) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

// Every component must exist, unlike in LinkTarget, which accepts a missing end.
std::string FileSystem::RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) Fail(FsOp::Open, path);
  std::string result(resolved);
  ::free(resolved);
  return result;
}

FileHandle FileSystem::OpenForReading(const std::string& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) Fail(FsOp::Open, path);
  struct stat info {};
  // The type is checked on the open descriptor, not on the path, so the file examined is the one
  // that will be read even if the name changes hands in between.
  if (::fstat(file.get(), &info) != 0) Fail(FsOp::Open, path);
  if (!S_ISREG(info.st_mode)) Fail(FsOp::Open, path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  // Non-blocking is for the open (a pipe planted under the name must not hang us); on a regular
  // file it changes nothing, so it is left set rather than cleared with one more call per file.
  // Wider read-ahead pays only where reading takes more than the first read-ahead window.
  if (info.st_size > (1 << 20)) ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

// Returns true with the lock held on the file that path still names. False means the name has gone
// or now leads to another file, as after another run's rename, so this lock guards an outdated
// file and the path has to be opened again.
bool FileSystem::LockForConversion(const FileHandle& file, const std::string& path) {
  // Another conversion of this file ends soon unless it waits for an answer: wait a while for
  // it, then fail rather than hang a batch run behind an open question.
  auto waited = std::chrono::milliseconds(0);
  auto pause = std::chrono::milliseconds(1);
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Only the planned pauses are added up, not the time really spent. The lock is tried once more
    // after the last pause, and even with no patience it is tried once.
    if (errno != EWOULDBLOCK || waited >= lockPatience_) Fail(FsOp::Lock, path);
    std::this_thread::sleep_for(pause);
    waited += pause;
    // The pauses run 1, 2, 4 up to 64 ms and then stay at 100, so a short conversion is noticed
    // quickly and a long one costs few wake-ups.
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
  // The comparison must come after the lock is taken: the earlier holder may have renamed a new
  // file over the name while this call waited.
  struct stat opened {};
  struct stat named {};
  if (::fstat(file.get(), &opened) != 0) Fail(FsOp::Lock, path);
  if (::stat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// May return fewer bytes than asked for; 0 means the end of the file when size is not 0. A read
// interrupted by a signal is repeated.
std::size_t FileSystem::Read(const FileHandle& file, const std::string& path, char* buffer,
                             std::size_t size) {
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) Fail(FsOp::Read, path);
  }
}

struct stat FileSystem::Stat(const FileHandle& file, const std::string& path) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) Fail(FsOp::Stat, path);
  return info;
}

ScratchFile FileSystem::CreateScratch(const std::string& folder, mode_t mode) {
  // One generator per thread, so that threads creating scratch files at the same time need no
  // lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0;; ++attempt) {
    std::string name = ".veltorin-scratch-";
    for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    std::string path = JoinPath(folder, name);
    // O_EXCL makes the call fail on a name already taken, so an existing file is never opened or
    // overwritten; the loop then draws another name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      // Held while the descriptor is open: a later run removes only scratch files whose lock it
      // can take, so a live run's are never removed. Where the file system has no locks, no
      // run removes them.
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      return {path, FileHandle(fd)};
    }
    // Only a taken name is worth another try; a full disk or a missing permission fails at once.
    // The limit keeps repeated collisions from looping without end.
    if (errno != EEXIST || attempt > 100) Fail(FsOp::Create, path);
  }
}

// Returns only when every byte has been accepted, since one write may take just a part: if 4 of 10
// bytes go through, the next round starts at byte 4 with 6 left.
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
  // The size of the whole call decides, since size has been counted down to 0 by now.
  if (whole >= kWriteBackStart) StartWriteBack(file);
}

ssize_t FileSystem::WriteOnce(const FileHandle& file, const char* data, std::size_t size) {
  return ::write(file.get(), data, size);
}

// Copies the first length bytes of the source to the current write position of the target. The
// source is read at an explicit offset, so its own read position does not move.
void FileSystem::CopyPrefix(const FileHandle& from, const std::string& fromPath,
                            const FileHandle& to, const std::string& toPath, std::uint64_t length) {
  off_t offset = 0;
  while (length > 0) {
    // The call advances offset itself, so after a partial copy the next round, or the buffer loop
    // below, continues exactly where it stopped.
    ssize_t copied = ::copy_file_range(from.get(), &offset, to.get(), nullptr, length, 0);
    if (copied > 0) {
      length -= static_cast<std::uint64_t>(copied);
      continue;
    }
    if (copied < 0 && errno == EINTR) continue;
    // These codes mean only that the kernel cannot copy between these two files, so the buffer
    // takes over. Others, such as a full disk, are real failures.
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
  // Pieces written through the 64 KiB buffer stay below the threshold in Write, so the total is
  // checked here; offset equals the number of bytes copied.
  if (static_cast<std::uint64_t>(offset) >= kWriteBackStart) StartWriteBack(to);
}

void FileSystem::SetMode(const FileHandle& file, const std::string& path, mode_t mode) {
  if (::fchmod(file.get(), mode) != 0) Fail(FsOp::SetPermissions, path);
}

// False means that the change was refused, which AtomicFile answers by trying the group alone and
// dropping special mode bits. An id of -1 leaves that side as it is.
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
    // The size was asked for in a separate call, so the list may have changed since; the second
    // result gives the length really filled.
    buffer.resize(static_cast<std::size_t>(size));
    size = ::flistxattr(file.get(), buffer.data(), buffer.size());
    if (size < 0 && errno == ERANGE) continue;  // one was added meanwhile
    if (size < 0) Fail(FsOp::Stat, path);
    buffer.resize(static_cast<std::size_t>(size));
    break;
  }
  std::vector<std::string> names;
  // The list is names each ended by a zero byte: "user.a" and "user.b" take 14 bytes, with the
  // second name starting at 7 and the loop ending at 14.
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

// Makes the target's attributes match the source's: surplus ones are removed first, then the
// source's are set. A new file can have attributes of its own from the start, such as an ACL
// inherited from its folder, and these would otherwise remain.
void FileSystem::CopyAttributes(const FileHandle& from, const std::string& fromPath,
                                const FileHandle& to, const std::string& toPath) {
  const std::vector<std::string> wanted = AttributeNames(from, fromPath);
  for (const std::string& name : AttributeNames(to, toPath)) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
    // ENODATA means the attribute is already gone, which is the state wanted.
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
  // Saved because the lookup below makes calls that can overwrite errno, and the exception must
  // report why setting failed.
  const int error = errno;
  // A label the new file was given anyway needs no setting.
  int ignored = 0;
  // An attribute that is missing or unreadable gives an empty optional, which equals no string,
  // not even an empty one, so the failure is still thrown.
  if (AttributeValue(file.get(), name, ignored) == value) return;
  throw FsError(FsOp::SetAttribute, path, std::error_code(error, std::generic_category()),
                "cannot keep extended attribute " + name);
}

// Compares with the facts taken when the file was opened. The name must still lead to the same
// file, and size and modification time are read from the descriptor, so both a replaced file and
// one edited in place give false.
bool FileSystem::Unchanged(const FileHandle& file, const std::string& path,
                           const struct stat& opened) {
  struct stat now {};
  struct stat named {};
  if (::fstat(file.get(), &now) != 0) Fail(FsOp::Stat, path);
  if (::stat(path.c_str(), &named) != 0) return false;
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
         now.st_size == opened.st_size && now.st_mtim.tv_sec == opened.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec;
}

void FileSystem::StartFlush(const FileHandle& file) {
  StartWriteBack(file);
}

void FileSystem::Flush(const FileHandle& file, const std::string& path) {
  // fdatasync writes the content and the metadata needed to read it back, such as a new size, but
  // may leave out the timestamps.
  if (::fdatasync(file.get()) != 0) Fail(FsOp::Flush, path);
}

// False means that nothing was flushed and the caller must flush each file itself. True covers
// every file on the file system that holds this one, not only the file passed in.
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

void FileSystem::FlushFolder(const std::string& folder) {
  FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) Fail(FsOp::FlushFolder, folder);
  // Some file systems cannot flush a folder; the renames are then as durable as they get.
  if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS) Fail(FsOp::FlushFolder, folder);
}

// A file that is already gone gives false instead of an error, so cleaning up twice does no harm.
bool FileSystem::Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  Fail(FsOp::Remove, path);
}

// unlink asks for write permission on the folder, not on the file, so it would remove a read-only
// file; this check refuses it. A link is exempt because its own mode bits say nothing about its
// target.
void FileSystem::CheckDeletable(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) Fail(FsOp::Delete, path);
  if (S_ISDIR(info.st_mode)) Fail(FsOp::Delete, path, EISDIR);
  if (!S_ISLNK(info.st_mode) && IsReadOnly(info)) Fail(FsOp::Delete, path, EACCES);
}

void FileSystem::Delete(const std::string& path) {
  CheckDeletable(path);
  // The file was there during the check, so a missing one now was removed in between, and that is
  // reported as a failure.
  if (!Remove(path)) Fail(FsOp::Remove, path, ENOENT);
}

void FileSystem::Move(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step; a separate check
  // beforehand would leave a gap in which the target could appear.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) Fail(FsOp::Move, from);
  // No atomic no-replace rename on this file system: link the new name, then drop the old one.
  if (::link(from.c_str(), to.c_str()) != 0) Fail(FsOp::Move, from);
  if (::unlink(from.c_str()) != 0) Fail(FsOp::Move, from);
}

// False means that a hard link cannot be made here: the file system does not allow it, the paths
// lie on different ones, or the file has reached its limit of links. An existing target is a
// failure and throws.
bool FileSystem::Link(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return true;
  switch (errno) {
    case EPERM:
    case EOPNOTSUPP:
    case EXDEV:
    case EMLINK:
      return false;
    default:
      Fail(FsOp::Link, to);
  }
}

// rename works only within one file system, which is why the scratch file is made in the target's
// own folder. An existing target is replaced in one step.
void FileSystem::Replace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) Fail(FsOp::Move, from);
}

// An empty folder would give "/name", a path at the root; the current folder has to be passed as
// ".", which is what FolderOf returns for a bare name.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// "a.txt" gives ".", "/a.txt" gives "/", and "/d/a.txt" gives "/d". The root needs its own case
// because cutting at position 0 would leave an empty path.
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
    // readlink cuts a long path without saying so, so a completely filled buffer is taken as cut
    // and doubled, from 4096 to 8192 and so on.
    if (static_cast<std::size_t>(size) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(size));
      return FolderOf(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace veltorin
