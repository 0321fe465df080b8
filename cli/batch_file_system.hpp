#pragma once

#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "cli/run_stop.hpp"
#include "cli/scratch_registry.hpp"
#include "fs/fs.hpp"

namespace veltorin {

// The file system as a run of the batch command uses it. It records the run's scratch files so
// a stopped run can remove them, removes stale ones that killed runs left in the folders it
// lists (with `sweep`), fails a folder that can be listed but not entered instead of passing
// its files by, and ends the reading of files, the wait for another conversion of one and the
// wait for a free descriptor once the run is asked to stop.
class BatchFileSystem : public FileSystem {
 public:
  BatchFileSystem(ScratchRegistry& registry, const RunStop& stop, bool sweep)
      : registry_(registry), stop_(stop), sweep_(sweep) {}

  FolderListing ListFolder(const FolderRef& folder) override;
  bool LockForConversion(const FileHandle& file, const Place& place) override;
  std::size_t Read(const FileHandle& file, const std::string& path, char* buffer,
                   std::size_t size) override;
  ScratchFile CreateScratch(const FolderRef& folder, mode_t mode) override;
  bool Remove(const Place& place) override;
  void Move(const Place& from, const Place& to) override;
  void Replace(const Place& from, const Place& to) override;

  // Removes the stale scratch files of the folder that holds a file named on the command line,
  // once per folder and run.
  void SweepFolderOf(const Place& file);

  // Why a path named on the command line is neither a folder nor a file, as the system says.
  [[nodiscard]] static std::string UnreachableReason(FileSystem& fs, const std::string& path);

  // Whether `failure` is the end of a reading that a stop asked for.
  [[nodiscard]] static bool IsStopped(const FileError& failure);

 protected:
  bool WaitForDescriptor(std::chrono::milliseconds waited) override;

 private:
  // Once per folder: whether it is to be swept now.
  bool FirstSweepOf(const Folder& folder);
  void Sweep(const FolderRef& folder, const FolderListing& listing);

  ScratchRegistry& registry_;
  const RunStop& stop_;
  const bool sweep_;
  std::mutex mutex_;
  std::set<std::pair<dev_t, ino_t>> swept_;
};

}  // namespace veltorin
