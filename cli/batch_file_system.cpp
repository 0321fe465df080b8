#include "cli/batch_file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace veltorin {

FolderListing BatchFileSystem::ListFolder(const std::string& path) {
  FolderListing listing = FileSystem::ListFolder(path);
  // Without the right to enter it, a folder lists its names but no entry can be looked at:
  // every file in it would be passed by without a word.
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0 && errno == EACCES) {
    throw FsError(FsOp::OpenFolder, path, std::make_error_code(std::errc::permission_denied));
  }
  if (sweep_ && FirstSweepOf(path)) {
    for (const std::string& name : listing.files) {
      if (IsScratchName(name)) RemoveStaleScratch(JoinPath(path, name));
    }
  }
  return listing;
}

bool BatchFileSystem::LockForConversion(const FileHandle& file, const std::string& path) {
  // The plain wait for another conversion of the file, which a stop ends; once the lock is
  // held, the plain step takes it again at once and checks the name.
  auto waited = std::chrono::milliseconds(0);
  constexpr auto kPause = std::chrono::milliseconds(5);
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (stop_.requested()) {
      throw FsError(FsOp::Lock, path, std::make_error_code(std::errc::operation_canceled));
    }
    if (errno != EWOULDBLOCK || waited >= lockPatience()) {
      throw FsError(FsOp::Lock, path, std::error_code(errno, std::generic_category()));
    }
    std::this_thread::sleep_for(kPause);
    waited += kPause;
  }
  return FileSystem::LockForConversion(file, path);
}

std::size_t BatchFileSystem::Read(const FileHandle& file, const std::string& path, char* buffer,
                                  std::size_t size) {
  // A stopped run leaves a long file as it was rather than finishing it.
  if (stop_.requested()) {
    throw FsError(FsOp::Read, path, std::make_error_code(std::errc::operation_canceled));
  }
  return FileSystem::Read(file, path, buffer, size);
}

ScratchFile BatchFileSystem::CreateScratch(const std::string& folder, mode_t mode) {
  return registry_.Create(folder, [&] { return FileSystem::CreateScratch(folder, mode); });
}

bool BatchFileSystem::Remove(const std::string& path) {
  const bool removed = FileSystem::Remove(path);
  registry_.Forget(path);
  return removed;
}

void BatchFileSystem::Move(const std::string& from, const std::string& to) {
  FileSystem::Move(from, to);
  registry_.Forget(from);
}

void BatchFileSystem::Replace(const std::string& from, const std::string& to) {
  FileSystem::Replace(from, to);
  registry_.Forget(from);
}

void BatchFileSystem::SweepFolderOf(const std::string& file) {
  const std::string folder = FolderOf(file);
  if (!sweep_ || !FirstSweepOf(folder)) return;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (IsScratchName(entry->d_name)) RemoveStaleScratch(JoinPath(folder, entry->d_name));
  }
  ::closedir(dir);
}

bool BatchFileSystem::FirstSweepOf(const std::string& folder) {
  std::lock_guard lock(mutex_);
  return swept_.insert(folder).second;
}

std::string BatchFileSystem::UnreachableReason(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return std::error_code(errno, std::generic_category()).message();
  }
  if (S_ISFIFO(info.st_mode)) return "a named pipe, not a file";
  if (S_ISSOCK(info.st_mode)) return "a socket, not a file";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device, not a file";
  return "not a file or folder";
}

bool BatchFileSystem::IsStopped(const FsError& failure) {
  return failure.code() == std::errc::operation_canceled;
}

}  // namespace veltorin
