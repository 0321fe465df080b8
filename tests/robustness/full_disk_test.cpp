// A disk that fills up during a conversion or while saving the settings: the failure is told
// with the system's reason, the file stays as it was and nothing is left taking up the space.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "robustness/robustness_support.hpp"
#include "settings/profile.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using robustness::MakeText;
using robustness::Names;
using robustness::ReadWhole;
using test::TempDir;
using test::WriteFile;

// A 1 MiB RAM disk of its own, mounted for the test (root only; skipped elsewhere).
class FullDisk : public testing::Test {
 protected:
  void SetUp() override {
    test::MakeFolder(charsets);
    robustness::WriteTable(charsets);
    test::MakeFolder(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs at " << disk << " (" << std::strerror(errno)
                   << "): the full-disk tests need root";
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted) {
      EXPECT_EQ(::umount2(disk.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
  }

  [[nodiscard]] unsigned long long FreeBytes() const {
    struct statvfs info {};
    EXPECT_EQ(::statvfs(disk.c_str(), &info), 0);
    return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
  }

  // Fills the disk with a file until not one more byte fits.
  void Fill(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
    ASSERT_EQ(FreeBytes(), 0u);
  }

  TempDir dir;
  std::string charsets = dir / "charset";
  std::string disk = dir / "disk";
  bool mounted = false;
};

// Each case: what stands on the disk before the run, and whether it must be filled.
struct FullDiskCase {
  const char* name;
  std::size_t bigSize;  // a file larger than the space its conversion needs
  bool fillFirst;       // the disk is full to the last byte before the run
};

class FullDiskConversion : public FullDisk, public testing::WithParamInterface<FullDiskCase> {};

void PrintTo(const FullDiskCase& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(FullDiskConversion, FailsWithTheReasonAndChangesNothing) {
  const FullDiskCase& c = GetParam();
  const std::string big = disk + "/big.html";
  const std::string original = MakeText(c.bigSize, 2, 11);
  WriteFile(big, original);
  if (c.fillFirst) Fill(disk + "/filler");
  const unsigned long long freeBefore = FreeBytes();
  const auto namesBefore = Names(disk);

  std::vector<std::string> args = robustness::TableOptions(charsets);
  args.push_back(disk);
  const robustness::RunResult run = robustness::Run(args);

  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::regex expected("failed: " + disk +
                            "/big\\.html: No space left on device( \\([^\n]*\\))?\n"
                            "0 converted, 0 unchanged, 0 skipped, 1 failed\n");
  EXPECT_TRUE(std::regex_match(run.out, expected)) << run.out;
  EXPECT_TRUE(ReadWhole(big) == original) << "the file changed";
  EXPECT_EQ(Names(disk), namesBefore) << "a scratch file, FILE.TMP or FILE.BAK was left";
  EXPECT_EQ(FreeBytes(), freeBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Disk, FullDiskConversion,
    testing::Values(FullDiskCase{"file_larger_than_the_free_space", 600 << 10, false},
                    FullDiskCase{"disk_already_full", 64 << 10, true}),
    [](const testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

TEST_F(FullDisk, BatchGoesOnAfterTheFileThatDidNotFit) {
  // big.html cannot be converted in the space there is; once its scratch file is gone, the
  // small one after it fits.
  const std::string original = MakeText(600 << 10, 2, 12);
  const std::string small = "caf\xE9\n";
  WriteFile(disk + "/big.html", original);
  WriteFile(disk + "/small.html", small);
  std::vector<std::string> args = robustness::TableOptions(charsets);
  args.insert(args.end(), {"-j", "1", disk});
  const robustness::RunResult run = robustness::Run(args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(
      std::regex_match(run.out, std::regex("failed: " + disk +
                                           "/big\\.html: No space left on device[^\n]*\n"
                                           "converted: " +
                                           disk +
                                           "/small\\.html\n"
                                           "1 converted, 0 unchanged, 0 skipped, 1 failed\n")))
      << run.out;
  EXPECT_TRUE(ReadWhole(disk + "/big.html") == original);
  EXPECT_EQ(ReadWhole(disk + "/small.html"), "caf&eacute;\n");
  EXPECT_EQ(Names(disk), (std::vector<std::string>{"big.html", "small.html", "small.html.BAK"}));
}

// Saving the settings on a full disk: the write reports failure and the old file stays whole.
struct SettingsCase {
  const char* name;
  std::size_t valueSize;
  bool fillFirst;
};

class FullDiskSettings : public FullDisk, public testing::WithParamInterface<SettingsCase> {};

void PrintTo(const SettingsCase& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(FullDiskSettings, KeepsTheOldFile) {
  const SettingsCase& c = GetParam();
  const std::string ini = SettingsPath(disk);
  const std::string old =
      "[General]\r\nCharset=CP1252\r\nPath=/srv/www\r\nExtensions=html,htm\r\nSubfolders=1\r\n"
      "Backup=1\r\n";
  WriteFile(ini, old);
  if (c.fillFirst) {
    Fill(disk + "/filler");
  } else {
    // Leave less room than the new value needs.
    WriteFile(disk + "/filler", std::string(FreeBytes() - (c.valueSize / 2), 'f'));
  }
  const auto namesBefore = Names(disk);

  EXPECT_EQ(f_ProfileWriteItem(ini, kSettingsSection, "Path", std::string(c.valueSize, 'p')), "0");
  EXPECT_EQ(ReadWhole(ini), old);
  EXPECT_EQ(Names(disk), namesBefore) << "a scratch file was left";
  EXPECT_EQ(f_ProfileGetItem(ini, kSettingsSection, "Path", ""), "/srv/www");
}

INSTANTIATE_TEST_SUITE_P(
    Disk, FullDiskSettings,
    testing::Values(SettingsCase{"disk_already_full", 20, true},
                    SettingsCase{"value_larger_than_the_free_space", 64 << 10, false}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace veltorin
