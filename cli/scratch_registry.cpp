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

ScratchFile ScratchRegistry::Create(const std::string& folder,
                                    const std::function<ScratchFile()>& create) {
  // RemoveAll waits for every Create that began before it closed the registry, so a file made
  // at the moment of a stop is recorded before the removal or not made at all.
  creating_.fetch_add(1);
  if (closed_.load()) {
    creating_.fetch_sub(1);
    throw FsError(FsOp::Create, JoinPath(folder, kScratchPrefix),
                  std::make_error_code(std::errc::operation_canceled));
  }
  try {
    ScratchFile scratch = create();
    {
      Shard& shard = ShardOf(scratch.path);
      std::lock_guard lock(shard.mutex);
      shard.paths.insert(scratch.path);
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
  shard.paths.erase(path);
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
    for (const std::string& path : shard.paths) {
      if (::unlink(path.c_str()) == 0) ++removed;
    }
    shard.paths.clear();
  }
  return removed;
}

bool IsScratchName(const std::string& name) {
  return name.rfind(kScratchPrefix, 0) == 0;
}

bool RemoveStaleScratch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat opened {};
  struct stat named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
      (opened.st_size > 0 || std::time(nullptr) - opened.st_mtime > kMakingSeconds) &&
      ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    removed = ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

}  // namespace veltorin
