// A run that is stopped, by a signal or by an output nobody reads any more, ends cleanly: no
// scratch file is left, each file is its original or its whole conversion, every converted file
// is reported, and the run says how far it got. Scratch files that killed runs left are removed
// by the next run, unless a live run holds them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "robustness/robustness_support.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using robustness::Names;
using robustness::ReadWhole;
using robustness::RunResult;
using test::TempDir;
using test::WriteFile;

constexpr int kFolders = 10;
constexpr int kPagesPerFolder = 300;
const std::string kPage = "caf\xE9 na\xEFve\n";

bool IsScratch(const std::string& name) {
  return name.rfind(".veltorin-scratch-", 0) == 0;
}

std::string Page(int folder, int page) {
  char name[32];
  std::snprintf(name, sizeof name, "d%02d/p%03d.html", folder, page);
  return name;
}

// A file locked as another conversion of it would lock it.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0) << path;
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { ::close(fd_); }

 private:
  int fd_;
};

class StoppedRun : public testing::Test {
 protected:
  void SetUp() override {
    test::MakeFolder(charsets);
    robustness::WriteTable(charsets);
    for (int f = 0; f < kFolders; ++f) {
      test::MakeFolder(root + "/" + Page(f, 0).substr(0, 3));
      for (int p = 0; p < kPagesPerFolder; ++p) WriteFile(root + "/" + Page(f, p), kPage);
    }
  }

  [[nodiscard]] std::vector<std::string> Args(const std::vector<std::string>& more) const {
    std::vector<std::string> args = robustness::TableOptions(charsets);
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // Each page is its original or its conversion with the original as FILE.BAK, and no scratch
  // file is left. Returns how many pages are converted.
  int ExpectWhole() const {
    const std::string converted = robustness::ReferenceConversion(kPage);
    int count = 0;
    for (int f = 0; f < kFolders; ++f) {
      for (const std::string& name : Names(root + "/" + Page(f, 0).substr(0, 3))) {
        EXPECT_FALSE(IsScratch(name)) << "left behind: " << name;
      }
      for (int p = 0; p < kPagesPerFolder; ++p) {
        const std::string path = root + "/" + Page(f, p);
        const std::string bytes = ReadWhole(path);
        if (bytes == converted) {
          ++count;
          EXPECT_EQ(ReadWhole(path + ".BAK"), kPage) << path;
        } else {
          EXPECT_EQ(bytes, kPage) << path;
          EXPECT_FALSE(test::Exists(path + ".BAK")) << path;
        }
      }
    }
    return count;
  }

  TempDir dir;
  std::string charsets = dir / "charset";
  std::string root = dir / "site";
};

struct SignalCase {
  const char* name;
  int signal;
  int status;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class StopSignal : public StoppedRun, public testing::WithParamInterface<SignalCase> {};

TEST_P(StopSignal, FinishesOrUndoesFilesInFlight) {
  // The eleventh page waits for another conversion of it while the ten before it, in the same
  // batch, have their scratch files: the run is stopped with files in flight.
  const std::string first = root + "/d00";
  auto run = std::make_unique<HeldFile>(root + "/" + Page(0, 10));
  robustness::Running running = robustness::StartCollecting(Args({"-j", "4", root}));
  auto scratchCount = [&] {
    int count = 0;
    for (const std::string& name : Names(first)) count += IsScratch(name) ? 1 : 0;
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (scratchCount() < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(scratchCount(), 10);
  // Other batches of the folder have theirs too; the first ten are made before any of them.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(running.pid, GetParam().signal);
  const RunResult result = robustness::Wait(running);
  run.reset();

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, GetParam().status) << result.err;
  std::smatch counts;
  ASSERT_TRUE(
      std::regex_search(result.err, counts,
                        std::regex("^veltorin-convert: stopped by " + std::string(GetParam().name) +
                                   " after ([0-9]+) files \\(([0-9]+) converted\\)\n$")))
      << result.err;
  // The pages before the waiting one are finished and reported; it and those after it in its
  // batch are left as they were, without a line.
  std::string firstLines;
  for (int p = 0; p < 10; ++p) firstLines += "converted: " + root + "/" + Page(0, p) + "\n";
  EXPECT_EQ(result.out.substr(0, firstLines.size()), firstLines);
  EXPECT_EQ(result.out.find(Page(0, 10)), std::string::npos);
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = result.out.find("converted: ", at)) != std::string::npos; ++at) {
    ++lines;
  }
  const int converted = ExpectWhole();
  EXPECT_EQ(std::to_string(lines), counts[2].str());
  EXPECT_EQ(std::to_string(converted), counts[2].str());
  EXPECT_LT(converted, kFolders * kPagesPerFolder) << "the run did not stop early";
  EXPECT_EQ(ReadWhole(root + "/" + Page(0, 10)), kPage);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         testing::Values(SignalCase{"SIGINT", SIGINT, 130},
                                         SignalCase{"SIGTERM", SIGTERM, 143},
                                         SignalCase{"SIGHUP", SIGHUP, 129}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.name);
                         });

// A restore stopped while a file of it waits: the files restored are counted and reported, the
// one in flight is left as it was, without a line.
TEST_F(StoppedRun, StoppedRestoreCountsWhatItRestored) {
  ASSERT_EQ(robustness::Run(Args({"-q", root})).exitCode, 0);
  const std::string converted = robustness::ReferenceConversion(kPage);
  auto held = std::make_unique<HeldFile>(root + "/" + Page(0, 10));
  robustness::Running running = robustness::StartCollecting(Args({"--restore", "-j", "4", root}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (test::Exists(root + "/" + Page(0, 9) + ".BAK") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(test::Exists(root + "/" + Page(0, 9) + ".BAK"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(running.pid, SIGINT);
  const RunResult result = robustness::Wait(running);
  held.reset();

  EXPECT_EQ(result.exitCode, 130) << result.err;
  std::smatch counts;
  ASSERT_TRUE(std::regex_search(
      result.err, counts,
      std::regex("^veltorin-convert: stopped by SIGINT after ([0-9]+) files \\(([0-9]+) "
                 "restored\\)\n$")))
      << result.err;
  EXPECT_EQ(result.out.find("failed: "), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find(Page(0, 10)), std::string::npos);
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = result.out.find("restored: ", at)) != std::string::npos; ++at) {
    ++lines;
  }
  EXPECT_GE(lines, 10u);
  EXPECT_EQ(std::to_string(lines), counts[2].str());
  // Each page is restored without its backup, or still converted with it.
  int restored = 0;
  for (int f = 0; f < kFolders; ++f) {
    for (int p = 0; p < kPagesPerFolder; ++p) {
      const std::string path = root + "/" + Page(f, p);
      if (ReadWhole(path) == kPage) {
        ++restored;
        EXPECT_FALSE(test::Exists(path + ".BAK")) << path;
      } else {
        EXPECT_EQ(ReadWhole(path), converted) << path;
        EXPECT_EQ(ReadWhole(path + ".BAK"), kPage) << path;
      }
    }
    for (const std::string& name : Names(root + "/" + Page(f, 0).substr(0, 3))) {
      EXPECT_FALSE(IsScratch(name)) << "left behind: " << name;
    }
  }
  EXPECT_EQ(std::to_string(restored), counts[2].str());
  EXPECT_EQ(ReadWhole(root + "/" + Page(0, 10)), converted);
}

// `veltorin-convert ... | head -n 1`: the report cannot be written after its first line.
TEST_F(StoppedRun, ClosedOutputStopsTheRun) {
  robustness::Running running = robustness::StartCollecting(Args({"-j", "15", root}), true);
  char c = 0;
  while (::read(running.out, &c, 1) == 1 && c != '\n') {
  }
  ::close(running.out);
  running.out = -1;
  const RunResult result = robustness::Wait(running);

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(std::regex_search(
      result.err, std::regex("^veltorin-convert: cannot write the output; stopped after [0-9]+ "
                             "files \\([0-9]+ converted\\)\n$")))
      << result.err;
  ExpectWhole();
}

// Scratch files in the folders a run lists and beside the files it is given: the ones no run
// holds go, the one a live run holds and the one being made this moment stay.
TEST_F(StoppedRun, NextRunRemovesScratchFilesNoRunHolds) {
  struct Plant {
    std::string path;
    std::string bytes;
    bool old;
    bool held;
    bool stays;
  };
  const std::string named = dir / "named";
  test::MakeFolder(named);
  WriteFile(named + "/page.html", kPage);
  const std::vector<Plant> plants = {
      {root + "/d03/.veltorin-scratch-killed0001", "partial text", false, false, false},
      {named + "/.veltorin-scratch-killed0002", "partial text", false, false, false},
      {root + "/d04/.veltorin-scratch-killedempty", "", true, false, false},
      {root + "/d05/.veltorin-scratch-inuse00001", "being written", false, true, true},
      {root + "/d06/.veltorin-scratch-justmade01", "", false, false, true},
  };
  std::vector<std::unique_ptr<HeldFile>> held;
  for (const Plant& plant : plants) {
    WriteFile(plant.path, plant.bytes);
    if (plant.old) {
      const struct timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, plant.path.c_str(), hourAgo, 0), 0);
    }
    if (plant.held) held.push_back(std::make_unique<HeldFile>(plant.path));
  }

  const RunResult result = robustness::Run(Args({root, named + "/page.html"}));
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  for (const Plant& plant : plants) {
    EXPECT_EQ(test::Exists(plant.path), plant.stays) << plant.path;
    EXPECT_EQ(result.out.find(plant.path), std::string::npos) << plant.path;
  }
  held.clear();
}

}  // namespace
}  // namespace veltorin
