#include "fs/atomic_file.hpp"

#include <unistd.h>

#include <optional>
#include <utility>

namespace veltorin {

AtomicFile::AtomicFile(FileSystem& fs, const FolderRef& folder, mode_t mode)
    : fs_(&fs), scratch_(fs.CreateScratch(folder, mode)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fs_(other.fs_), scratch_(std::move(other.scratch_)), held_(std::move(other.held_)) {
  other.scratch_.place.name.clear();
  other.scratch_.path.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fs_ = other.fs_;
    scratch_ = std::move(other.scratch_);
    held_ = std::move(other.held_);
    other.scratch_.place.name.clear();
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
  scratch_.place.name.clear();
  scratch_.path.clear();
  held_ = FileHandle();
}

bool AtomicFile::NameIsOurs() {
  if (!held_.valid()) return true;  // no file was made (a dry run)
  const std::optional<struct stat> named = fs_->StatEntry(scratch_.place);
  const struct stat own = fs_->Stat(held_, scratch_.path);
  return named && named->st_dev == own.st_dev && named->st_ino == own.st_ino;
}

void AtomicFile::ReplaceOver(const Place& target) {
  Close();
  if (!NameIsOurs()) throw FsError(FsOp::Move, scratch_.path, ChangedWhileConverting());
  fs_->Replace(scratch_.place, target);
  Release();
}

void AtomicFile::MoveTo(const Place& target) {
  Close();
  if (!NameIsOurs()) throw FsError(FsOp::Move, scratch_.path, ChangedWhileConverting());
  fs_->Move(scratch_.place, target);
  Release();
}

void AtomicFile::Discard() {
  Close();
  if (!scratch_.place.name.empty()) {
    try {
      // Only our own scratch file goes, never what another program put under its name.
      if (NameIsOurs()) static_cast<void>(fs_->Remove(scratch_.place));
    } catch (...) {
      // Only our own scratch file: nothing the user's files depend on (and a destructor calls
      // this, which must not throw).
    }
  }
  Release();
}

void FlushFolderOf(FileSystem& fs, const Place& place) {
  fs.FlushFolder(place.folder);
}

}  // namespace veltorin
