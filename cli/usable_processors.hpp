#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltorin {

// The processors a CPU quota allows, rounded up: cgroup v2's cpu.max ("QUOTA PERIOD", "max
// PERIOD" for none, in microseconds); none for no quota or text that is not one.
[[nodiscard]] std::optional<unsigned> CpusOfCpuMax(std::string_view text);
// The same from cgroup v1's cpu.cfs_quota_us ("-1" for none) and cpu.cfs_period_us.
[[nodiscard]] std::optional<unsigned> CpusOfCfsQuota(std::string_view quota,
                                                     std::string_view period);

// The fewest processors that the quotas of the process's cgroup and of those above it allow:
// `selfCgroup` is /proc/self/cgroup's text, `root` where the cgroup file systems are mounted
// (/sys/fs/cgroup, v2 there or in unified/, v1 in cpu/). None where no quota is set. A cgroup
// shown that is not under `root` (a container's own namespace) is looked for up to `root`.
[[nodiscard]] std::optional<unsigned> CgroupCpuLimit(std::string_view selfCgroup,
                                                     const std::string& root);

// The processors this process may use: those its affinity mask holds (taskset, a Slurm slot),
// no more than its cgroup's quota allows (a Kubernetes limit, systemd's CPUQuota); at least 1.
// Found on the first call; later calls give the same.
[[nodiscard]] unsigned UsableProcessors();

}  // namespace veltorin
