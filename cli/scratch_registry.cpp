#include "cli/scratch_registry.hpp"

#include <chrono>
#include <thread>
#include <vector>

namespace veltorin {
namespace {

constexpr const char kScratchPrefix[] = ".veltorin-scratch-";

}  // namespace

ScratchFile ScratchRegistry::Create(const FolderRef& folder,
                                    const std::function<ScratchFile()>& create) {
  // RemoveAll waits for every Create that began before it closed the registry, so a file made
  // at the moment of a stop is recorded before the removal or not made at all.
  creating_.fetch_add(1);
  if (closed_.load()) {
    creating_.fetch_sub(1);
    throw FsError(FsOp::Create, JoinPath(folder->path(), kScratchPrefix),
                  std::make_error_code(std::errc::operation_canceled));
  }
  try {
    ScratchFile scratch = create();
    {
      Shard& shard = ShardOf(scratch.path);
      std::lock_guard lock(shard.mutex);
      shard.places.emplace(scratch.path, scratch.place);
    }
    creating_.fetch_sub(1);
    return scratch;
  } catch (...) {
    creating_.fetch_sub(1);
    throw;
  }
}

void ScratchRegistry::Forget(const std::string& path) {
  Shard& shard = ShardOf(path);
  std::lock_guard lock(shard.mutex);
  shard.places.erase(path);
}

ScratchRegistry::Shard& ScratchRegistry::ShardOf(const std::string& path) {
  return shards_[std::hash<std::string>{}(path) % kShards];
}

std::size_t ScratchRegistry::RemoveAll(FileSystem& fs) {
  closed_.store(true);
  while (creating_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Taken out first: removing one forgets it, which takes its shard's lock.
  std::vector<Place> places;
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (auto& [path, place] : shard.places) places.push_back(std::move(place));
    shard.places.clear();
  }
  std::size_t removed = 0;
  for (const Place& place : places) {
    try {
      if (fs.Remove(place)) ++removed;
    } catch (const FsError&) {
      // Left for the next run to sweep.
    }
  }
  return removed;
}

}  // namespace veltorin
