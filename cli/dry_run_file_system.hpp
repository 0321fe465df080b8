#pragma once

#include <string>

#include "cli/batch_file_system.hpp"

namespace veltorin {

// The real file system for everything that reads, and nothing for everything that writes: a
// conversion runs to its end and reports what it would have done, and the disk stays as it
// was. Where the real run would fail it fails too: deleting checks whether the file could be
// deleted, a scratch file whether the folder can take it, a backup whether its name fits.
class DryRunFileSystem : public BatchFileSystem {
 public:
  DryRunFileSystem(ScratchRegistry& registry, const RunStop& stop)
      : BatchFileSystem(registry, stop, false) {}
  ScratchFile CreateScratch(const FolderRef& folder, mode_t mode) override;
  void Write(const FileHandle& file, const std::string& path, const char* data,
             std::size_t size) override;
  void CopyPrefix(const FileHandle& from, const std::string& fromPath, const FileHandle& to,
                  const std::string& toPath, std::uint64_t length) override;
  void SetMode(const FileHandle& file, const std::string& path, mode_t mode) override;
  bool SetOwner(const FileHandle& file, const std::string& path, uid_t owner, gid_t group) override;
  void CopyAttributes(const FileHandle&, const std::string&, const FileHandle&,
                      const std::string&) override {}
  void Flush(const FileHandle& file, const std::string& path) override;
  bool FlushFileSystem(const FileHandle& file, const std::string& path) override;
  void FlushFolder(const FolderRef& folder) override;
  bool Remove(const Place& place) override;
  void Delete(const Place& place) override;
  void Move(const Place& from, const Place& to) override;
  bool Link(const Place& from, const Place& to) override;
  void Replace(const Place& from, const Place& to) override;
};

}  // namespace veltorin
