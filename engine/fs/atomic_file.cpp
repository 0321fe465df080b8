/*
 * Builds a file's next content under a scratch name, then renames it into place or removes it. The
 * content has to be flushed before ReplaceOver or MoveTo, and FlushFolderOf comes after them, or a
 * power loss could leave the name on incomplete data or undo the rename. An empty scratch path
 * means nothing is left to remove, while held_ carries the lock from Close to Release.
 */
#include "engine/fs/atomic_file.hpp"

#include <unistd.h>

#include <utility>

namespace veltorin {

AtomicFile::AtomicFile(FileSystem& fs, const std::string& folder, mode_t mode)
    : fs_(&fs), scratch_(fs.CreateScratch(folder, mode)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fs_(other.fs_), scratch_(std::move(other.scratch_)), held_(std::move(other.held_)) {
  // A moved-from string has no promised content; left uncleared, the other object's destructor
  // could remove the file now owned here.
  other.scratch_.path.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fs_ = other.fs_;
    scratch_ = std::move(other.scratch_);
    held_ = std::move(other.held_);
    other.scratch_.path.clear();
  }
  return *this;
}

AtomicFile::~AtomicFile() {
  Discard();
}

void AtomicFile::Write(const char* data, std::size_t size) {
  fs_->Write(scratch_.handle, scratch_.path, data, size);
}

void AtomicFile::KeepAttributesOf(const struct stat& original) {
  KeepAttributes(original, nullptr, {});
}

void AtomicFile::KeepAttributesOf(const FileHandle& source, const std::string& sourcePath,
                                  const struct stat& original) {
  KeepAttributes(original, &source, sourcePath);
}

void AtomicFile::KeepAttributes(const struct stat& original, const FileHandle* source,
                                const std::string& sourcePath) {
  // With mode 06755 and an owner that cannot be kept, both special bits go and 0755 is set; with
  // only the group lost, 04755 remains.
  mode_t mode = original.st_mode & 07777;
  const bool sameOwner = original.st_uid == ::geteuid();
  const bool sameGroup = original.st_gid == ::getegid();
  if (!sameOwner || !sameGroup) {
    bool ownerKept = sameOwner;
    bool groupKept = sameGroup;
    if (fs_->SetOwner(scratch_.handle, scratch_.path, original.st_uid, original.st_gid)) {
      ownerKept = groupKept = true;
    } else if (!sameGroup && fs_->SetOwner(scratch_.handle, scratch_.path, static_cast<uid_t>(-1),
                                           original.st_gid)) {
      groupKept = true;
    }
    if (!ownerKept) mode &= ~mode_t{S_ISUID | S_ISGID};
    if (!groupKept) mode &= ~mode_t{S_ISGID};
  }
  // After the owner (a change of owner drops a file capability), before the mode: the mode set
  // last leaves the bits exactly so, and an ACL's mask entry as the original's group bits.
  if (source != nullptr) fs_->CopyAttributes(*source, sourcePath, scratch_.handle, scratch_.path);
  fs_->SetMode(scratch_.handle, scratch_.path, mode);
}

void AtomicFile::FlushAndClose() {
  fs_->Flush(scratch_.handle, scratch_.path);
  Close();
}

void AtomicFile::Close() {
  if (scratch_.handle.valid()) held_ = std::move(scratch_.handle);
}

void AtomicFile::Release() {
  scratch_.path.clear();
  held_ = FileHandle();
}

void AtomicFile::ReplaceOver(const std::string& target) {
  // If the rename throws, the path is still set, so the destructor removes the scratch file.
  Close();
  fs_->Replace(scratch_.path, target);
  Release();
}

void AtomicFile::MoveTo(const std::string& target) {
  Close();
  fs_->Move(scratch_.path, target);
  Release();
}

void AtomicFile::Discard() {
  Close();
  if (!scratch_.path.empty()) {
    // Discard runs in the destructor and the noexcept move assignment, where an escaping exception
    // would end the program.
    try {
      static_cast<void>(fs_->Remove(scratch_.path));
    } catch (const FsError&) {
      // Only our own scratch file: nothing the user's files depend on.
    }
  }
  Release();
}

void FlushFolderOf(FileSystem& fs, const std::string& path) {
  fs.FlushFolder(FolderOf(path));
}

}  // namespace veltorin
