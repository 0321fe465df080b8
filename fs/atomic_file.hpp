#pragma once

#include <sys/stat.h>

#include <string>

#include "fs/fs.hpp"

namespace veltorin {

// A file's new content, made in a scratch file beside the name it is to take and put there with
// one rename, so the name holds at every moment either the old or the whole new content. The
// scratch file is removed when this goes, unless it was put in place.
class AtomicFile {
 public:
  // Creates the scratch file in `folder` with `mode` less the umask.
  AtomicFile(FileSystem& fs, const FolderRef& folder, mode_t mode = 0600);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  [[nodiscard]] ScratchFile& scratch() { return scratch_; }
  [[nodiscard]] const std::string& path() const { return scratch_.path; }

  void Write(const char* data, std::size_t size);
  // Gives the scratch file the permission bits of `original`, and its owner and group where the
  // process may; set-user-ID and set-group-ID bits are dropped where the owner or group could
  // not be kept, so a rename never hands them to someone else.
  void KeepAttributesOf(const struct stat& original);
  // The same, and every extended attribute of the open original (its ACL, security labels and
  // user attributes); fails when one cannot be kept.
  void KeepAttributesOf(const FileHandle& source, const std::string& sourcePath,
                        const struct stat& original);
  // The content on the disk, then the descriptor closed.
  void FlushAndClose();
  // Ends writing. The descriptor itself stays open until the scratch file is renamed or
  // removed, so its lock tells other runs that the file is still in use.
  void Close();

  // Renames the scratch file over `target` in one step. Fails, renaming nothing, when another
  // program put something else under the scratch file's name ("changed while being converted").
  void ReplaceOver(const Place& target);
  // Renames the scratch file to `target`, which must not exist; fails as ReplaceOver does.
  void MoveTo(const Place& target);
  // Removes the scratch file now, unless its name no longer names it; failures are ignored (it
  // is only our own file).
  void Discard();

 private:
  // Called once the scratch file's name is gone: its lock is no longer needed.
  void Release();
  // Whether the scratch file's name still names the file written, which the descriptor holds.
  [[nodiscard]] bool NameIsOurs();
  void KeepAttributes(const struct stat& original, const FileHandle* source,
                      const std::string& sourcePath);

  FileSystem* fs_;
  ScratchFile scratch_;
  FileHandle held_;  // the descriptor after Close, holding the lock
};

// Flushes the folder's entries after a rename, so the rename survives a power loss.
void FlushFolderOf(FileSystem& fs, const Place& place);

}  // namespace veltorin
