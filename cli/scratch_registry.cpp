#include "cli/scratch_registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace veltorin {
namespace {

constexpr const char kScratchPrefix[] = ".veltorin-scratch-";

// A scratch file is created, then locked: in between it is empty and new. One that is still
// empty this long after it was made is not being made any more.
constexpr std::time_t kMakingSeconds = 2;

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

std::size_t ScratchRegistry::RemoveAll() {
  closed_.store(true);
  while (creating_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::size_t removed = 0;
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [path, place] : shard.places) {
      if (::unlinkat(place.folder->fd(), place.name.c_str(), 0) == 0) ++removed;
    }
    shard.places.clear();
  }
  return removed;
}

bool IsScratchName(const std::string& name) {
  return name.rfind(kScratchPrefix, 0) == 0;
}

bool RemoveStaleScratch(const Place& place) {
  const int at = place.folder->fd();
  const char* name = place.name.c_str();
  const int fd = ::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat opened {};
  struct stat named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
      (opened.st_size > 0 || std::time(nullptr) - opened.st_mtime > kMakingSeconds) &&
      ::fstatat(at, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    removed = ::unlinkat(at, name, 0) == 0;
  }
  ::close(fd);
  return removed;
}

}  // namespace veltorin
