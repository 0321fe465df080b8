#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
  Convert,  // the conversion as a whole, where no one step failed (memory ran out)
};

// The step as a report names it, e.g. "flush folder".
[[nodiscard]] const char* FsOpName(FsOp op);

// A failed step, as a value: which operation, on which path, and the system's own reason; and
// the file whose conversion (or restore) the step was part of, where it was one.
struct FileError {
  FsOp op = FsOp::Open;
  std::string path;
  std::error_code code;
  std::string detail;  // what of the step failed, e.g. which extended attribute
  std::string file;    // the file being converted, as its caller names it; empty for other steps

  // The system's reason, e.g. "Permission denied", after the detail if there is one; the
  // detail alone where there is no system error.
  [[nodiscard]] std::string reason() const;
  // "move PATH: REASON".
  [[nodiscard]] std::string what() const;
};

// A failed file-system step, thrown inside the file-system layer and the engine, which hand it
// on as its FileError.
class FsError : public std::runtime_error {
 public:
  // `detail`, when given, says what of the step failed, e.g. which extended attribute.
  FsError(FsOp op, std::string path, std::error_code code, std::string detail = {});
  explicit FsError(FileError error);
  [[nodiscard]] const FileError& error() const { return error_; }
  [[nodiscard]] FsOp op() const { return error_.op; }
  [[nodiscard]] const std::string& path() const { return error_.path; }
  [[nodiscard]] const std::error_code& code() const { return error_.code; }
  [[nodiscard]] std::string reason() const { return error_.reason(); }

 private:
  FileError error_;
};

// What ended a step as a value, inside a catch block: the FsError's, or for memory or any other
// failure a FileError with the operation `op` on `path` and the failure's reason.
[[nodiscard]] FileError CurrentFailure(FsOp op, const std::string& path);

// The reason given when a file was replaced, rewritten or resized by another program while it
// was being converted: "changed while being converted".
[[nodiscard]] std::error_code ChangedWhileConverting();
// The reason given for a link, met in a folder walk, to a file or folder outside the folder
// walked: "link leads outside the folder being converted".
[[nodiscard]] std::error_code LeadsOutsideTheFolder();
// The reason given when a file or its backup changed while a restore compared and copied them:
// "changed while being restored".
[[nodiscard]] std::error_code ChangedWhileRestoring();
// The reason every step gives for a name with a NUL byte, which the system would see cut short
// there: "name holds a NUL byte".
[[nodiscard]] std::error_code NameHoldsNul();
// The reason given where memory ran out: "not enough memory".
[[nodiscard]] std::error_code NotEnoughMemory();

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

// A folder held open while steps act on its entries. Each step names an entry relative to this
// descriptor, never by a path looked up again, so a folder that is renamed or swapped for a
// symbolic link after it was opened cannot send a step elsewhere (as find -execdir and rm -r
// stay in their tree).
class Folder {
 public:
  Folder(FileHandle handle, bool readable, std::string path, std::string inTree, dev_t device,
         ino_t inode)
      : handle_(std::move(handle)),
        readable_(readable),
        path_(std::move(path)),
        inTree_(std::move(inTree)),
        device_(device),
        inode_(inode) {
    live_.fetch_add(1, std::memory_order_relaxed);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { live_.fetch_sub(1, std::memory_order_relaxed); }

  // How many folders the process holds open now, each a descriptor.
  [[nodiscard]] static std::size_t Live() { return live_.load(std::memory_order_relaxed); }

  [[nodiscard]] int fd() const { return handle_.get(); }
  // Opened for reading, so it can be listed and flushed (else held only to act in).
  [[nodiscard]] bool readable() const { return readable_; }
  // The folder's path as reports show it.
  [[nodiscard]] const std::string& path() const { return path_; }
  // Its path below the folder a walk was given, without links ("" for that folder itself, and
  // for a folder opened outside a walk): where a link's target is worked out from.
  [[nodiscard]] const std::string& inTree() const { return inTree_; }
  [[nodiscard]] dev_t device() const { return device_; }
  [[nodiscard]] ino_t inode() const { return inode_; }

 private:
  FileHandle handle_;
  bool readable_;
  std::string path_;
  std::string inTree_;
  dev_t device_;
  ino_t inode_;
  static inline std::atomic<std::size_t> live_{0};
};
using FolderRef = std::shared_ptr<const Folder>;

// A name in a held folder: where a step acts.
struct Place {
  FolderRef folder;
  std::string name;

  // The path reports show for it.
  [[nodiscard]] std::string path() const;
  // The name with `suffix` added, in the same folder: FILE.BAK, FILE.TMP.
  [[nodiscard]] Place WithSuffix(std::string_view suffix) const {
    return {folder, name + std::string(suffix)};
  }
};

// A scratch file being written: where it is, its path as reports show it, and its open
// descriptor.
struct ScratchFile {
  Place place;
  std::string path;
  FileHandle handle;
};

// Every file and folder operation of the engine. The POSIX implementation is the only one the
// program uses; tests derive from it to make a chosen step fail. Names (of a Place, or a path)
// that hold a NUL byte are refused by every step: the system would see them cut short.
class FileSystem {
 public:
  // `lockPatience`: how long LockForConversion waits for another conversion of the same file,
  // and a step that finds no descriptor free waits for one.
  explicit FileSystem(std::chrono::milliseconds lockPatience = std::chrono::seconds(30))
      : lockPatience_(lockPatience) {}
  virtual ~FileSystem() = default;

  [[nodiscard]] std::chrono::milliseconds lockPatience() const { return lockPatience_; }

  // Whether a path, links followed, names a folder, or a regular file: the tests a front end
  // makes of the path it was given.
  [[nodiscard]] virtual bool FolderExists(const std::string& path);
  [[nodiscard]] virtual bool FileExists(const std::string& path);
  // What a path names, links followed; fails (Stat) when nothing can be looked up there.
  [[nodiscard]] virtual struct stat StatPath(const std::string& path);
  // Whether this process may write into the folder or file a path names.
  [[nodiscard]] virtual bool CanWrite(const std::string& path);
  // Makes a folder with `mode` (less the umask); true when it was made or is there already.
  [[nodiscard]] virtual bool MakeFolder(const std::string& path, mode_t mode);

  // Opens the folder a path names, every link on the way followed: a path the user gave, looked
  // up once at the start. Fails when it is no folder.
  [[nodiscard]] virtual FolderRef OpenFolder(const std::string& path);
  // Opens the folder `name` of a held folder, without following a link there.
  [[nodiscard]] virtual FolderRef OpenSubFolder(const Place& folder);
  // The place of the file a path names once every symbolic link on the way and at its end is
  // followed (a link to a link too), its folder held: a path the user gave.
  [[nodiscard]] virtual Place PlaceOfFile(const std::string& path);
  // Where a symbolic link met in a walk of `root` leads: each link on the way followed relative
  // to held folders, and never above `root`. The place of the last name, which is no link, with
  // its folder held; an empty name when it leads to that folder itself (".", ".."). Fails with
  // LeadsOutsideTheFolder for a link that leaves the tree, and with ELOOP after 40 links.
  [[nodiscard]] virtual Place FollowInTree(const FolderRef& root, const Place& link);

  // The folder's files and sub-folders; fails when it cannot be listed.
  [[nodiscard]] virtual FolderListing ListFolder(const FolderRef& folder);
  // What a name in a folder is, without following a link there; none when nothing is there.
  [[nodiscard]] virtual std::optional<struct stat> StatEntry(const Place& place);
  // Every name in the folder, in the order the system lists them; nothing else is looked up.
  [[nodiscard]] virtual std::vector<std::string> ListNames(const FolderRef& folder);

  // Opens an existing regular file for reading, never through a symbolic link at the name;
  // fails for a folder or a missing file.
  [[nodiscard]] virtual FileHandle OpenForReading(const Place& place);
  // The same for a file named by a path, links followed: the program's own files (tables).
  [[nodiscard]] virtual FileHandle OpenByPath(const std::string& path);
  // Takes an exclusive lock on the open file for this conversion, waiting up to lockPatience
  // while another conversion holds it. Returns false when the name no longer names the opened
  // file.
  [[nodiscard]] virtual bool LockForConversion(const FileHandle& file, const Place& place);
  // Reads up to `size` bytes; 0 at the end of the file.
  [[nodiscard]] virtual std::size_t Read(const FileHandle& file, const std::string& path,
                                         char* buffer, std::size_t size);
  // Reads from the start of the file again (a text that must be made over).
  virtual void Rewind(const FileHandle& file, const std::string& path);
  // Metadata of an open file (permission bits, device and inode).
  [[nodiscard]] virtual struct stat Stat(const FileHandle& file, const std::string& path);

  // Creates a new, empty scratch file in the folder exclusively (never through a link), with
  // `mode` less the umask, and takes an exclusive lock on it that lasts while it is open.
  [[nodiscard]] virtual ScratchFile CreateScratch(const FolderRef& folder, mode_t mode = 0600);
  // A new file with no name in `folder`, readable and writable, gone once it is closed (a
  // stream's text kept while it is judged or made).
  [[nodiscard]] virtual FileHandle CreateUnnamed(const std::string& folder);
  // Cuts an open file to no bytes.
  virtual void Truncate(const FileHandle& file, const std::string& path);
  // Removes a scratch file that no run holds: its lock can be taken, and it is not one being
  // made this moment (empty and only just created). Returns whether it was removed.
  virtual bool RemoveStaleScratch(const Place& place);
  // Whether a name is that of a scratch file.
  [[nodiscard]] static bool IsScratchName(std::string_view name);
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
  // Whether the name still names the opened file, with the size and modification time `opened`
  // gives: false when another program replaced it, wrote to it or resized it since.
  [[nodiscard]] virtual bool Unchanged(const FileHandle& file, const Place& place,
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
  virtual void FlushFolder(const FolderRef& folder);

  // Removes a file without the read-only check (a stale scratch or ".TMP" file, a link);
  // returns false, without failing, where there is none (a missing name is the common case, not
  // worth an exception a file).
  virtual bool Remove(const Place& place);
  // Removes a file without forcing: a read-only file (no write bit set) is refused.
  virtual void Delete(const Place& place);
  // Fails, like Delete, when the file is read-only; removes nothing.
  virtual void CheckDeletable(const Place& place);
  // Renames `from` to `to`; fails when `to` exists, never overwrites.
  virtual void Move(const Place& from, const Place& to);
  // Makes `to` a second name of `from` (a hard link), where the file system has hard links;
  // returns false, changing nothing, where it has not.
  [[nodiscard]] virtual bool Link(const Place& from, const Place& to);
  // Renames `from` over `to` in one atomic step.
  virtual void Replace(const Place& from, const Place& to);

 protected:
  // One write() call: the count written, or -1 with errno set.
  virtual ssize_t WriteOnce(const FileHandle& file, const char* data, std::size_t size);
  // Called when a step finds no descriptor free (EMFILE, ENFILE) after waiting `waited`: whether
  // to wait and try again. Waits up to lockPatience; a run that is stopping waits no longer.
  [[nodiscard]] virtual bool WaitForDescriptor(std::chrono::milliseconds waited);
  // The folder at `inTree` below `root`, opened without following any link and never above the
  // root: in one call where the kernel has one (openat2), else OpenStepByStep.
  [[nodiscard]] virtual FolderRef OpenBeneath(const FolderRef& root, const std::string& inTree);
  // The same, one held folder at a time, each opened without following a link.
  [[nodiscard]] FolderRef OpenStepByStep(const FolderRef& root, const std::string& inTree);

 private:
  // Runs `open` (a call that returns a descriptor, or -1 with errno set) until it gets one or
  // fails for another reason than a shortage of descriptors.
  template <typename Open>
  int OpenWaiting(const Open& open);
  // Opens a folder relative to `at` (AT_FDCWD for a path), readable where allowed.
  FolderRef OpenFolderAt(int at, const std::string& name, int follow, std::string path,
                         std::string inTree);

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
