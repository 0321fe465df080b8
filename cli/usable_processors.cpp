/*
 * Finds how many processors the process may use as the smaller of two separate limits: its
 * affinity mask and the tightest CPU quota in its cgroup tree. UsableProcessors passes the text of
 * /proc/self/cgroup to CgroupCpuLimit, which climbs from the process's own cgroup to each mount
 * and has the quota files parsed by CpusOfCpuMax or CpusOfCfsQuota. An empty optional means "no
 * limit from here" at every stage, so a file that cannot be read or parsed is passed over and the
 * search goes on.
 */
#include "cli/usable_processors.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace veltorin {
namespace {

// In microseconds, for a cpu.max text with a quota alone: "200000" then gives 2 processors.
constexpr std::uint64_t kDefaultPeriod = 100000;

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// The whole text must be decimal digits: a sign, a space, a trailing newline or a value too large
// for 64 bits gives none, so callers trim first.
std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<unsigned> Cpus(std::uint64_t quota, std::uint64_t period) {
  if (quota == 0 || period == 0) return std::nullopt;
  // Rounds up: a quota of 150000 in a period of 100000 gives 249999 / 100000 = 2.
  const std::uint64_t cpus = (quota + period - 1) / period;
  // Capped before the cast, so that a huge quota is not cut to its low bits.
  return static_cast<unsigned>(std::min<std::uint64_t>(cpus, 1u << 20));
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  // Read to the end, not by size, since files under /proc report a size of 0. The extra
  // parentheses keep this from declaring a function.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

void TakeFewer(std::optional<unsigned>& limit, std::optional<unsigned> found) {
  if (found && (!limit || *found < *limit)) limit = found;
}

// `path` and each cgroup above it, under `mount`, as paths of folders.
std::vector<std::string> FoldersUp(const std::string& mount, std::string_view path) {
  std::vector<std::string> folders;
  std::string at(path);
  while (!at.empty() && at.back() == '/') at.pop_back();
  // "/a/b" gives mount/a/b, mount/a and then the mount itself, pushed once the path is empty.
  for (;;) {
    folders.push_back(mount + at);
    if (at.empty()) break;
    at.erase(at.rfind('/'));
  }
  return folders;
}

// The processors this process's affinity mask holds, for machines of any size.
unsigned AffinityProcessors() {
  for (std::size_t cpus = 1024; cpus <= (1u << 20); cpus *= 2) {
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus),
                                                               [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) break;
    // In bytes, which the _S macros and the system call take, not a count of processors.
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set.get());
    if (::sched_getaffinity(0, size, set.get()) == 0) {
      return static_cast<unsigned>(CPU_COUNT_S(size, set.get()));
    }
    if (errno != EINVAL) break;  // EINVAL: a mask too small for the kernel's
  }
  // May be 0 when unknown; UsableProcessors raises that to 1.
  return std::thread::hardware_concurrency();
}

}  // namespace

std::optional<unsigned> CpusOfCpuMax(std::string_view text) {
  text = Trimmed(text);
  const auto space = text.find(' ');
  const std::string_view quota = text.substr(0, space);
  const std::optional<std::uint64_t> period =
      space == std::string_view::npos ? kDefaultPeriod : Number(Trimmed(text.substr(space)));
  if (quota == "max" || !period) return std::nullopt;
  const std::optional<std::uint64_t> micros = Number(quota);
  return micros ? Cpus(*micros, *period) : std::nullopt;
}

std::optional<unsigned> CpusOfCfsQuota(std::string_view quota, std::string_view period) {
  const std::optional<std::uint64_t> micros = Number(Trimmed(quota));  // "-1" is none
  const std::optional<std::uint64_t> length = Number(Trimmed(period));
  return micros && length ? Cpus(*micros, *length) : std::nullopt;
}

std::optional<unsigned> CgroupCpuLimit(std::string_view selfCgroup, const std::string& root) {
  std::optional<unsigned> limit;
  // Lines "ID:CONTROLLERS:PATH"; v2's has no controllers.
  while (!selfCgroup.empty()) {
    std::string_view line = selfCgroup.substr(0, selfCgroup.find('\n'));
    // The last line may lack a newline, so the step past it is held to what is left.
    selfCgroup.remove_prefix(std::min(selfCgroup.size(), line.size() + 1));
    const auto first = line.find(':');
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (controllers.empty()) {
      for (const std::string& mount : {root, root + "/unified"}) {
        // A parent's quota binds its children too, so the search does not stop at the first file
        // found.
        for (const std::string& folder : FoldersUp(mount, path)) {
          if (const auto text = ReadSmallFile(folder + "/cpu.max")) {
            TakeFewer(limit, CpusOfCpuMax(*text));
          }
        }
      }
      continue;
    }
    bool cpu = false;
    for (std::string_view rest = controllers; !rest.empty();) {
      const std::string_view name = rest.substr(0, rest.find(','));
      // Whole names are compared, so "cpuset" or "cpuacct" alone does not count as cpu.
      cpu = cpu || name == "cpu";
      rest.remove_prefix(std::min(rest.size(), name.size() + 1));
    }
    if (!cpu) continue;
    // Mounted as cpu, or by the controllers' names (cpu,cpuacct) with cpu a link to it.
    std::vector<std::string> mounts{root + "/cpu"};
    if (controllers != "cpu") mounts.push_back(root + "/" + std::string(controllers));
    for (const std::string& mount : mounts) {
      for (const std::string& folder : FoldersUp(mount, path)) {
        const auto quota = ReadSmallFile(folder + "/cpu.cfs_quota_us");
        const auto period = ReadSmallFile(folder + "/cpu.cfs_period_us");
        if (quota && period) TakeFewer(limit, CpusOfCfsQuota(*quota, *period));
      }
    }
  }
  return limit;
}

unsigned UsableProcessors() {
  // Looked up once a run: the help text and the default jobs both ask.
  static const unsigned usable = [] {
    unsigned processors = AffinityProcessors();
    if (const auto self = ReadSmallFile("/proc/self/cgroup")) {
      if (const auto quota = CgroupCpuLimit(*self, "/sys/fs/cgroup")) {
        processors = std::min(processors, *quota);
      }
    }
    return std::max(1u, processors);
  }();
  return usable;
}

}  // namespace veltorin
