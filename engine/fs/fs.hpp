#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace veltorin {

// The file-system steps a failure can name.
enum class FsOp {
  Open,
  OpenFolder,
  ListFolder,
  Lock,
  Read,
  Stat,
  Create,
  Write,
  SetPermissions,
  SetOwner,
  SetAttribute,
  Flush,
  FlushFolder,
  Remove,
  Delete,
  Move,
  Link,
};

// The step as a report names it, e.g. "flush folder".
[[nodiscard]] const char* FsOpName(FsOp op);

// A failed file-system step: which operation, on which path, and the system's own reason.
class FsError : public std::runtime_error {
 public:
  // `detail`, when given, says what of the step failed, e.g. which extended attribute.
  FsError(FsOp op, std::string path, std::error_code code, std::string detail = {});
  [[nodiscard]] FsOp op() const { return op_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] const std::error_code& code() const { return code_; }
  // The system's reason, e.g. "Permission denied", after the detail if there is one.
  [[nodiscard]] std::string reason() const {
    return detail_.empty() ? code_.message() : detail_ + ": " + code_.message();
  }

 private:
  FsOp op_;
  std::string path_;
  std::error_code code_;
  std::string detail_;
};

// The reason given when a file was replaced, rewritten or resized by another program while it
// was being converted: "changed while being converted".
[[nodiscard]] std::error_code ChangedWhileConverting();
// The reason given for a link, met in a folder walk, to a file or folder outside the folder
// walked: "link leads outside the folder being converted".
[[nodiscard]] std::error_code LeadsOutsideTheFolder();

// What a listing learnt of a regular file (links followed) when it looked its name up.
struct FileFacts {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
};

// A folder's entries, each list in ascending byte order of the names.
struct FolderListing {
  std::vector<std::string> files;       // names of regular files (links followed)
  std::vector<FileFacts> fileFacts;     // of each of `files`, in the same order (or none)
  std::vector<std::string> subFolders;  // names of folders (links followed)
  std::vector<std::string> links;       // which of those are symbolic links
  dev_t device = 0;                     // identity of the folder itself
  ino_t inode = 0;
};

// An open file descriptor, closed when it goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// A scratch file being written: its full path and its open descriptor.
struct ScratchFile {
  std::string path;
  FileHandle handle;
};

// Every file and folder operation of the engine. The POSIX implementation is the only one the
// program uses; tests derive from it to make a chosen step fail.
class FileSystem {
 public:
  // `lockPatience`: how long LockForConversion waits for another conversion of the same file.
  explicit FileSystem(std::chrono::milliseconds lockPatience = std::chrono::seconds(30))
      : lockPatience_(lockPatience) {}
  virtual ~FileSystem() = default;

  [[nodiscard]] std::chrono::milliseconds lockPatience() const { return lockPatience_; }

  [[nodiscard]] virtual bool FolderExists(const std::string& path);
  [[nodiscard]] virtual bool FileExists(const std::string& path);

  // The folder's files and sub-folders; fails when it is no folder or cannot be listed.
  [[nodiscard]] virtual FolderListing ListFolder(const std::string& path);

  // The file a path names once every symbolic link at its end is followed (a link to a link
  // too), each relative target taken from the link's folder; the path itself when it is no link.
  [[nodiscard]] virtual std::string LinkTarget(const std::string& path);
  // The device and inode of what the path names (links followed); none when nothing is there.
  [[nodiscard]] virtual std::optional<std::pair<dev_t, ino_t>> Identity(const std::string& path);
  // The absolute path without links, "." or ".." (realpath).
  [[nodiscard]] virtual std::string RealPath(const std::string& path);
  // Opens an existing regular file for reading; fails for a folder or a missing file.
  [[nodiscard]] virtual FileHandle OpenForReading(const std::string& path);
  // Takes an exclusive lock on the open file for this conversion, waiting up to lockPatience
  // while another conversion holds it. Returns false when `path` no longer names the opened file.
  [[nodiscard]] virtual bool LockForConversion(const FileHandle& file, const std::string& path);
  // Reads up to `size` bytes; 0 at the end of the file.
  [[nodiscard]] virtual std::size_t Read(const FileHandle& file, const std::string& path,
                                         char* buffer, std::size_t size);
  // Metadata of an open file (permission bits, device and inode).
  [[nodiscard]] virtual struct stat Stat(const FileHandle& file, const std::string& path);

  // Creates a new, empty scratch file in `folder` exclusively (never through a link), with
  // `mode` less the umask, and takes an exclusive lock on it that lasts while it is open.
  [[nodiscard]] virtual ScratchFile CreateScratch(const std::string& folder, mode_t mode = 0600);
  // Writes all of `data`; a write that takes nothing (a full or broken file system) fails.
  virtual void Write(const FileHandle& file, const std::string& path, const char* data,
                     std::size_t size);
  // Copies the first `length` bytes of `from` (read from its start) to the end of `to`.
  virtual void CopyPrefix(const FileHandle& from, const std::string& fromPath, const FileHandle& to,
                          const std::string& toPath, std::uint64_t length);
  virtual void SetMode(const FileHandle& file, const std::string& path, mode_t mode);
  // Gives the open file the owner and group (-1 leaves one as it is); false, changing nothing,
  // where the process may not.
  [[nodiscard]] virtual bool SetOwner(const FileHandle& file, const std::string& path, uid_t owner,
                                      gid_t group);
  // Gives `to` every extended attribute of `from` (its ACL, security labels, user attributes)
  // and drops those `to` has and `from` lacks (an ACL inherited from the folder). Fails, naming
  // the attribute, for one that cannot be given or dropped.
  virtual void CopyAttributes(const FileHandle& from, const std::string& fromPath,
                              const FileHandle& to, const std::string& toPath);
  // Sets one extended attribute; fails, naming `path`, unless it then holds `value`.
  virtual void SetAttribute(const FileHandle& file, const std::string& path,
                            const std::string& name, const std::string& value);
  // Whether `path` still names the opened file, with the size and modification time `opened`
  // gives: false when another program replaced it, wrote to it or resized it since.
  [[nodiscard]] virtual bool Unchanged(const FileHandle& file, const std::string& path,
                                       const struct stat& opened);
  // Starts writing the file's data to the disk without waiting for it: only a hint, which a later
  // Flush still waits on and reports failures of.
  virtual void StartFlush(const FileHandle& file);
  // Flushes the file's data to the disk (fdatasync).
  virtual void Flush(const FileHandle& file, const std::string& path);
  // Flushes every changed file and folder of the file system that holds `file` (syncfs), where
  // one such call is known to do for all of them what Flush and FlushFolder do for each; returns
  // false, doing nothing, where it is not (a FUSE file system's own flush, say, may not reach its
  // storage). Fails on any write error on the file system since `file` was opened.
  [[nodiscard]] virtual bool FlushFileSystem(const FileHandle& file, const std::string& path);
  // Flushes a folder's entries, so renames in it survive a power loss.
  virtual void FlushFolder(const std::string& folder);

  // Removes a file without the read-only check (a stale scratch or ".TMP" file, a link);
  // returns false, without failing, where there is none (a missing name is the common case, not
  // worth an exception a file).
  virtual bool Remove(const std::string& path);
  // Removes a file without forcing: a read-only file (no write bit set) is refused.
  virtual void Delete(const std::string& path);
  // Fails, like Delete, when the file is read-only; removes nothing.
  virtual void CheckDeletable(const std::string& path);
  // Renames `from` to the full path `to`; fails when `to` exists, never overwrites.
  virtual void Move(const std::string& from, const std::string& to);
  // Makes `to` a second name of `from` (a hard link), where the file system has hard links;
  // returns false, changing nothing, where it has not.
  [[nodiscard]] virtual bool Link(const std::string& from, const std::string& to);
  // Renames `from` over `to` in one atomic step.
  virtual void Replace(const std::string& from, const std::string& to);

 protected:
  // One write() call: the count written, or -1 with errno set.
  virtual ssize_t WriteOnce(const FileHandle& file, const char* data, std::size_t size);

 private:
  std::chrono::milliseconds lockPatience_;
};

// The path of `name` inside `folder`, joined by one '/' (none added after a trailing one).
[[nodiscard]] std::string JoinPath(const std::string& folder, const std::string& name);
// The folder part of a path ("." when it has none), and the name part.
[[nodiscard]] std::string FolderOf(const std::string& path);
[[nodiscard]] std::string NameOf(const std::string& path);
// The folder of the running executable.
[[nodiscard]] std::string ProgramFolder();

}  // namespace veltorin
