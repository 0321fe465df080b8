#include "cli/dry_run_file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace veltorin {

ScratchFile DryRunFileSystem::CreateScratch(const std::string& folder, mode_t) {
  // A name only: no file is created, and writes to the empty handle go nowhere. The real run
  // needs to add an entry to the folder.
  std::string path = JoinPath(folder, ".veltorin-scratch-dry-run");
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    throw FsError(FsOp::Create, std::move(path), std::error_code(errno, std::generic_category()));
  }
  return {std::move(path), FileHandle()};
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

void DryRunFileSystem::FlushFolder(const std::string&) {}

bool DryRunFileSystem::Remove(const std::string&) {
  return true;
}

void DryRunFileSystem::Delete(const std::string& path) {
  CheckDeletable(path);
}

void DryRunFileSystem::Move(const std::string&, const std::string&) {}

bool DryRunFileSystem::Link(const std::string&, const std::string& to) {
  // The new name must fit; the folder's write access was checked with the scratch file.
  struct stat info {};
  if (::lstat(to.c_str(), &info) != 0 && errno == ENAMETOOLONG) {
    throw FsError(FsOp::Link, to, std::make_error_code(std::errc::filename_too_long));
  }
  return true;
}

void DryRunFileSystem::Replace(const std::string&, const std::string&) {}

}  // namespace veltorin
