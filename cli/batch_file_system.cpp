#include "cli/batch_file_system.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace veltorin {

FolderListing BatchFileSystem::ListFolder(const FolderRef& folder) {
  FolderListing listing = FileSystem::ListFolder(folder);
  // Without the right to enter it, a folder lists its names but no entry can be looked at:
  // every file in it would be passed by without a word.
  if (::faccessat(folder->fd(), ".", X_OK, AT_EACCESS) != 0 && errno == EACCES) {
    throw FsError(FsOp::OpenFolder, folder->path(),
                  std::make_error_code(std::errc::permission_denied));
  }
  if (sweep_ && FirstSweepOf(*folder)) Sweep(folder, listing);
  return listing;
}

void BatchFileSystem::Sweep(const FolderRef& folder, const FolderListing& listing) {
  for (const std::string& name : listing.files) {
    if (IsScratchName(name)) static_cast<void>(RemoveStaleScratch({folder, name}));
  }
}

bool BatchFileSystem::LockForConversion(const FileHandle& file, const Place& place) {
  // The plain wait for another conversion of the file, which a stop ends; once the lock is
  // held, the plain step takes it again at once and checks the name.
  auto waited = std::chrono::milliseconds(0);
  constexpr auto kPause = std::chrono::milliseconds(5);
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (stop_.requested()) {
      throw FsError(FsOp::Lock, place.path(), std::make_error_code(std::errc::operation_canceled));
    }
    if (errno != EWOULDBLOCK || waited >= lockPatience()) {
      throw FsError(FsOp::Lock, place.path(), std::error_code(errno, std::generic_category()));
    }
    std::this_thread::sleep_for(kPause);
    waited += kPause;
  }
  return FileSystem::LockForConversion(file, place);
}

std::size_t BatchFileSystem::Read(const FileHandle& file, const std::string& path, char* buffer,
                                  std::size_t size) {
  // A stopped run leaves a long file as it was rather than finishing it.
  if (stop_.requested()) {
    throw FsError(FsOp::Read, path, std::make_error_code(std::errc::operation_canceled));
  }
  return FileSystem::Read(file, path, buffer, size);
}

ScratchFile BatchFileSystem::CreateScratch(const FolderRef& folder, mode_t mode) {
  return registry_.Create(folder, [&] { return FileSystem::CreateScratch(folder, mode); });
}

bool BatchFileSystem::Remove(const Place& place) {
  const bool removed = FileSystem::Remove(place);
  registry_.Forget(place.path());
  return removed;
}

void BatchFileSystem::Move(const Place& from, const Place& to) {
  FileSystem::Move(from, to);
  registry_.Forget(from.path());
}

void BatchFileSystem::Replace(const Place& from, const Place& to) {
  FileSystem::Replace(from, to);
  registry_.Forget(from.path());
}

bool BatchFileSystem::WaitForDescriptor(std::chrono::milliseconds waited) {
  return !stop_.requested() && FileSystem::WaitForDescriptor(waited);
}

void BatchFileSystem::SweepFolderOf(const Place& file) {
  if (!sweep_ || !FirstSweepOf(*file.folder)) return;
  try {
    // The names alone: nothing else of the folder is wanted.
    for (const std::string& name : ListNames(file.folder)) {
      if (IsScratchName(name)) static_cast<void>(RemoveStaleScratch({file.folder, name}));
    }
  } catch (const FsError&) {
    // A folder that cannot be listed has no scratch files this run could remove.
  }
}

bool BatchFileSystem::FirstSweepOf(const Folder& folder) {
  std::lock_guard lock(mutex_);
  return swept_.insert({folder.device(), folder.inode()}).second;
}

std::string BatchFileSystem::UnreachableReason(FileSystem& fs, const std::string& path) {
  struct stat info {};
  try {
    info = fs.StatPath(path);
  } catch (const FsError& error) {
    return error.reason();
  }
  if (S_ISFIFO(info.st_mode)) return "a named pipe, not a file";
  if (S_ISSOCK(info.st_mode)) return "a socket, not a file";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device, not a file";
  return "not a file or folder";
}

bool BatchFileSystem::IsStopped(const FileError& failure) {
  return failure.code == std::errc::operation_canceled;
}

}  // namespace veltorin
