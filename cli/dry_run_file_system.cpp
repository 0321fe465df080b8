#include "cli/dry_run_file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace veltorin {

ScratchFile DryRunFileSystem::CreateScratch(const FolderRef& folder, mode_t) {
  // A name only: no file is created, and writes to the empty handle go nowhere. The real run
  // needs to add an entry to the folder.
  Place place{folder, ".veltorin-scratch-dry-run"};
  std::string path = place.path();
  if (::faccessat(folder->fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    throw FsError(FsOp::Create, std::move(path), std::error_code(errno, std::generic_category()));
  }
  return {std::move(place), std::move(path), FileHandle()};
}

void DryRunFileSystem::Write(const FileHandle&, const std::string&, const char*, std::size_t) {}

void DryRunFileSystem::CopyPrefix(const FileHandle&, const std::string&, const FileHandle&,
                                  const std::string&, std::uint64_t) {}

void DryRunFileSystem::SetMode(const FileHandle&, const std::string&, mode_t) {}

bool DryRunFileSystem::SetOwner(const FileHandle&, const std::string&, uid_t, gid_t) {
  return true;
}

void DryRunFileSystem::Flush(const FileHandle&, const std::string&) {}

bool DryRunFileSystem::FlushFileSystem(const FileHandle&, const std::string&) {
  return true;
}

void DryRunFileSystem::FlushFolder(const FolderRef&) {}

bool DryRunFileSystem::Remove(const Place&) {
  return true;
}

void DryRunFileSystem::Delete(const Place& place) {
  CheckDeletable(place);
}

void DryRunFileSystem::Move(const Place&, const Place&) {}

bool DryRunFileSystem::Link(const Place&, const Place& to) {
  // The new name must fit; the folder's write access was checked with the scratch file.
  struct stat info {};
  if (::fstatat(to.folder->fd(), to.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
      errno == ENAMETOOLONG) {
    throw FsError(FsOp::Link, to.path(), std::make_error_code(std::errc::filename_too_long));
  }
  return true;
}

void DryRunFileSystem::Replace(const Place&, const Place&) {}

}  // namespace veltorin
