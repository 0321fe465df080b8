#include "cli/run_shape.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

namespace veltorin {
namespace {

// Kept free besides the jobs' files and the folders: the signal pipe, a list being read, the
// tables and the detector's data, the walk's look at a link, a stale scratch file being removed.
constexpr rlim_t kSpareDescriptors = 64;
// A job's least need: a restore holds a file, its backup, a scratch file and, to finish one
// stopped after its rename, both files once more; and two folders (its batch's, the next one's).
constexpr rlim_t kJobFiles = 5;
constexpr rlim_t kJobFolders = 2;

// A worker's stack where the address space is limited; the default is 8 MiB.
constexpr std::size_t kLimitedStack = std::size_t{2} << 20;
// A job's buffers: a block read, the converted text waiting for its write and the one being made.
constexpr std::uint64_t kJobBuffers = std::uint64_t{4} << 20;
// What a table's choice reads of a file's start, at the most.
constexpr std::uint64_t kChoiceHead = std::uint64_t{16} << 20;
// Kept for the walk, the report and the tables, besides the jobs.
constexpr std::uint64_t kMemoryHeadroom = std::uint64_t{32} << 20;

}  // namespace

RunShape ShapeRun(unsigned jobs, std::size_t maxBatchFiles, rlim_t limit, rlim_t inUse) {
  RunShape shape;
  shape.jobs = std::max(1u, jobs);
  maxBatchFiles = std::max<std::size_t>(1, maxBatchFiles);
  if (limit == RLIM_INFINITY) {
    shape.batchFiles = maxBatchFiles;
    shape.folderBudget = std::numeric_limits<std::size_t>::max();
    return shape;
  }
  const rlim_t spare = std::min(kSpareDescriptors, limit / 4);
  const rlim_t reserved = inUse + spare;
  const rlim_t left = limit > reserved ? limit - reserved : 0;
  // As many jobs as fit with their least need, one at the least.
  const rlim_t fit = left / (kJobFiles + kJobFolders);
  shape.jobs = static_cast<unsigned>(std::clamp<rlim_t>(fit, 1, shape.jobs));
  // As many files a batch as fit with every job holding a full batch and its folders.
  const rlim_t perJob = left / shape.jobs;
  const rlim_t files = perJob > kJobFolders ? (perJob - kJobFolders) / 2 : 0;
  shape.batchFiles = static_cast<std::size_t>(std::clamp<rlim_t>(files, 1, maxBatchFiles));
  const rlim_t held = rlim_t{shape.jobs} * std::max<rlim_t>(2 * shape.batchFiles, kJobFiles);
  shape.folderBudget =
      static_cast<std::size_t>(std::max<rlim_t>(left > held ? left - held : 0, kJobFolders));
  return shape;
}

rlim_t OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 3;  // the standard streams, at the least
  rlim_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // not the listing's own descriptor
}

unsigned JobsForMemory(unsigned jobs, rlim_t limit, std::uint64_t mapped, std::uint64_t perJob) {
  if (limit == RLIM_INFINITY) return jobs;
  const std::uint64_t needed = mapped + kMemoryHeadroom;
  if (limit <= needed || perJob == 0) return 0;
  return static_cast<unsigned>(std::min<std::uint64_t>(jobs, (limit - needed) / perJob));
}

std::uint64_t JobMemory(bool choosing) {
  return kLimitedStack + kJobBuffers + (choosing ? kChoiceHead : 0);
}

std::uint64_t MappedBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const int read = std::fscanf(statm, "%llu", &pages);
  std::fclose(statm);
  return read == 1 ? pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

void FitThreadsToAddressLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  ::mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return;
  if (::pthread_attr_setstacksize(&attributes, kLimitedStack) == 0) {
    static_cast<void>(::pthread_setattr_default_np(&attributes));
  }
  ::pthread_attr_destroy(&attributes);
}

// --- the limit on open files

// Raises the limit on open files as far as the system lets a process raise it.
void RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  static_cast<void>(::setrlimit(RLIMIT_NOFILE, &limit));
}

// The limit on open files now (a common one where it cannot be read).
rlim_t OpenFileLimit() {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
}

// Grows the descriptor table to what the workers' batches will hold, before any other thread
// runs: Linux grows the table of a process with more than one thread only after every thread
// has passed a quiescent point, and meanwhile every thread opening a file waits; on a tree of
// small files the growths stalled the whole run for 30 to 60 ms at its start. A descriptor at
// the highest number needed is made and closed at once; nothing open is touched.
void ReserveDescriptors(const RunShape& shape) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = rlim_t{shape.jobs} * shape.batchFiles * 2 + 64;
  const rlim_t highest = std::min(wanted, limit.rlim_cur) - 1;
  if (highest > static_cast<rlim_t>(std::numeric_limits<int>::max())) return;
  for (const int open : {STDERR_FILENO, STDOUT_FILENO, STDIN_FILENO}) {
    const int copy = ::fcntl(open, F_DUPFD_CLOEXEC, static_cast<int>(highest));
    if (copy >= 0) {
      ::close(copy);
      return;
    }
    if (errno != EBADF) return;
  }
}

}  // namespace veltorin
