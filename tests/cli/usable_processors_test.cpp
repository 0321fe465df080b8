// The default number of jobs: the processors the process may use, within its CPU quota.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/usable_processors.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::MakeFolder;
using test::TempDir;
using test::WriteFile;

// Covers the parsers alone, on texts passed in directly: the one-line cpu.max of cgroup v2 and the
// separate quota and period files of v1.
TEST(UsableProcessorsTest, ReadsQuotaTexts) {
  struct Row {
    const char* cpuMax;
    // nullopt means no limit could be read, whether the text says there is none or is malformed.
    std::optional<unsigned> cpus;
  };
  // Quota divided by period, rounded up, so a valid quota never gives 0: 1000 / 100000 is 0.01 and
  // yields 1. A lone 300000 yields 3, which means a period of 100000. A zero on either side or a
  // third field makes the whole text count as no quota.
  const std::vector<Row> v2 = {
      {"max 100000\n", std::nullopt},
      {"max", std::nullopt},
      {"200000 100000\n", 2u},
      {"150000 100000\n", 2u},  // rounded up
      {"50000 100000\n", 1u},
      {"1000 100000\n", 1u},
      {"400000 50000", 8u},
      {"300000\n", 3u},  // the period left at its default
      {"0 100000\n", std::nullopt},
      {"100000 0\n", std::nullopt},
      {"", std::nullopt},
      {"lots 100000\n", std::nullopt},
      {"-1 100000\n", std::nullopt},
      {"100000 100000 7\n", std::nullopt},
  };
  for (const Row& row : v2) EXPECT_EQ(CpusOfCpuMax(row.cpuMax), row.cpus) << row.cpuMax;

  struct V1Row {
    const char* quota;
    const char* period;
    std::optional<unsigned> cpus;
  };
  // 250000 / 100000 is 2.5 and gives 3. An empty period gives no limit here, while in cpu.max a
  // missing one falls back to the default.
  const std::vector<V1Row> v1 = {
      {"-1\n", "100000\n", std::nullopt}, {"250000\n", "100000\n", 3u},
      {"100000\n", "100000\n", 1u},       {"20000\n", "100000\n", 1u},
      {"100000\n", "", std::nullopt},     {"x\n", "100000\n", std::nullopt},
  };
  for (const V1Row& row : v1) {
    EXPECT_EQ(CpusOfCfsQuota(row.quota, row.period), row.cpus) << row.quota << row.period;
  }
}

// A cgroup tree written in a temporary folder: each file relative to it.
struct TreeCase {
  const char* name;
  const char* selfCgroup;
  // Pairs of a path below the root and the file's content.
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<unsigned> cpus;
};

TEST(UsableProcessorsTest, FindsTheQuotaOfTheCgroupAndThoseAboveIt) {
  // Where both levels have a file, the lower limit counts: a parent at 150000 / 100000 gives 2
  // although the job itself says max. For v1, the controller list must hold cpu as a whole name,
  // so cpuacct alone does not qualify.
  const std::vector<TreeCase> rows = {
      {"v2_own_quota",
       "0::/slice/job\n",
       {{"slice/job/cpu.max", "300000 100000\n"}, {"slice/cpu.max", "max 100000\n"}},
       3u},
      {"v2_parent_quota_is_lower",
       "0::/slice/job\n",
       {{"slice/job/cpu.max", "max 100000\n"}, {"slice/cpu.max", "150000 100000\n"}},
       2u},
      {"v2_no_quota", "0::/slice/job\n", {{"slice/job/cpu.max", "max 100000\n"}}, std::nullopt},
      // A container's namespace: the path shown is the host's, the container's cgroup the root.
      {"v2_container_root", "0::/kubepods/pod7/c1\n", {{"cpu.max", "50000 100000\n"}}, 1u},
      {"v2_hybrid_unified", "0::/job\n", {{"unified/job/cpu.max", "200000 100000\n"}}, 2u},
      {"v1_cpu_controller",
       "4:memory:/job\n3:cpu,cpuacct:/job\n0::/job\n",
       {{"cpu/job/cpu.cfs_quota_us", "400000\n"}, {"cpu/job/cpu.cfs_period_us", "100000\n"}},
       4u},
      {"v1_mounted_by_controllers",
       "3:cpuacct,cpu:/job\n",
       {{"cpuacct,cpu/job/cpu.cfs_quota_us", "100000\n"},
        {"cpuacct,cpu/job/cpu.cfs_period_us", "100000\n"}},
       1u},
      {"v1_no_quota",
       "3:cpu,cpuacct:/\n",
       {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1_cpuacct_alone_is_not_cpu",
       "2:cpuacct:/job\n",
       {{"cpuacct/job/cpu.cfs_quota_us", "100000\n"},
        {"cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"no_cgroup_file", "", {}, std::nullopt},
  };
  for (const TreeCase& row : rows) {
    // A new root for each row, since rows reuse paths such as slice/job/cpu.max and a leftover
    // file would change the next result.
    TempDir root;
    for (const auto& [path, text] : row.files) {
      const std::string full = root / path;
      // Cuts off the file's name to get its folder. For a bare cpu.max that is the root itself,
      // and a v1 row asks for the same folder twice, so MakeFolder has to accept one that exists.
      MakeFolder(full.substr(0, full.rfind('/')));
      WriteFile(full, text);
    }
    EXPECT_EQ(CgroupCpuLimit(row.selfCgroup, root.path()), row.cpus) << row.name;
  }
}

}  // namespace
}  // namespace veltorin
