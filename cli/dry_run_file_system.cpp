#include "cli/dry_run_file_system.hpp"

namespace veltorin {

ScratchFile DryRunFileSystem::CreateScratch(const std::string& folder, mode_t) {
  // A name only: no file is created, and writes to the empty handle go nowhere.
  return {JoinPath(folder, ".veltorin-scratch-dry-run"), FileHandle()};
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

void DryRunFileSystem::Remove(const std::string&) {}

void DryRunFileSystem::Delete(const std::string& path) {
  CheckDeletable(path);
}

void DryRunFileSystem::Move(const std::string&, const std::string&) {}

bool DryRunFileSystem::Link(const std::string&, const std::string&) {
  return true;
}

void DryRunFileSystem::Replace(const std::string&, const std::string&) {}

}  // namespace veltorin
