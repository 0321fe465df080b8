#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "fs/fs.hpp"

namespace veltorin {

// The scratch files this run has made and not yet renamed or removed, so that a stopped run can
// remove them. Safe to use from any thread.
class ScratchRegistry {
 public:
  // Makes a scratch file in `folder` with `create` and records it. Once RemoveAll has begun,
  // fails with FsError instead (the run is ending).
  ScratchFile Create(const FolderRef& folder, const std::function<ScratchFile()>& create);
  // The scratch file's name is gone (renamed or removed); `path` as ScratchFile has it.
  void Forget(const std::string& path);
  // Removes every recorded scratch file through `fs`, including one being made at this moment;
  // from then on no scratch file is made. Returns how many were removed.
  std::size_t RemoveAll(FileSystem& fs);

 private:
  // The names are spread over shards, each with its own lock, so that workers making and
  // renaming scratch files at once seldom wait for each other.
  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Place> places;  // by path
  };
  static constexpr std::size_t kShards = 64;
  Shard& ShardOf(const std::string& path);

  std::array<Shard, kShards> shards_;
  std::atomic<bool> closed_{false};
  std::atomic<int> creating_{0};
};

}  // namespace veltorin
