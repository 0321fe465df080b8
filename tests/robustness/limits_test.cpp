// The command started in a poor environment: standard streams closed, few descriptors, little
// address space. It never hangs, never aborts, never loses a byte, and says what it could not do.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "robustness/robustness_support.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::TempDir;
using test::WriteFile;

const std::string kPage = "caf\xE9\n";
const std::string kConverted = "caf&eacute;\n";

class Limits : public testing::Test {
 protected:
  void SetUp() override {
    test::MakeFolder(charsets);
    robustness::WriteTable(charsets);
  }
  // A tree of `pages` pages in one folder and `folders` folders of one page each.
  void MakeTree(int pages, int folders) {
    robustness::RemoveTree(site);
    test::MakeFolder(site);
    for (int i = 0; i < pages; ++i) WriteFile(site + "/p" + std::to_string(i) + ".html", kPage);
    for (int i = 0; i < folders; ++i) {
      const std::string folder = site + "/f" + std::to_string(i);
      test::MakeFolder(folder);
      WriteFile(folder + "/x.html", kPage);
    }
  }
  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args = robustness::TableOptions(charsets);
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Every page is as it was, or converted with its backup; no scratch file is left. Counts the
  // pages converted.
  void ExpectNothingLost(std::size_t& converted) const {
    converted = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(site)) {
      const std::string path = entry.path().string();
      EXPECT_EQ(entry.path().filename().string().rfind(".veltorin-scratch-", 0), std::string::npos)
          << path;
      if (entry.path().extension() != ".html") continue;
      const std::string original = path == site + "/big.html" ? Big() : kPage;
      const std::string bytes = robustness::ReadWhole(path);
      if (bytes == original) continue;
      ++converted;
      EXPECT_TRUE(bytes == robustness::ReferenceConversion(original))
          << path << " holds " << bytes.size() << " bytes, neither its original nor its conversion";
      EXPECT_TRUE(robustness::ReadWhole(path + ".BAK") == original) << path << ".BAK";
    }
  }
  static std::string Big() { return std::string(24 << 20, '\xE9'); }

  TempDir dir;
  std::string charsets = dir / "charset";
  std::string site = dir / "site";
};

// Runs the command and waits at most `patience` for it; a run that takes longer is killed and
// counts as hung.
robustness::RunResult RunWithin(const std::vector<std::string>& args,
                                const robustness::RunOptions& options,
                                std::chrono::seconds patience, bool& hung) {
  robustness::Running running = robustness::StartCollecting(args, false, options);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int status = 0;
  hung = true;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(running.pid, &status, WNOHANG) == running.pid) {
      hung = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (hung) ::kill(running.pid, SIGKILL);
  // Wait collects the status again: give it the one already taken.
  robustness::RunResult result = robustness::Wait(running);
  if (!hung) {
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return result;
}

// A closed standard stream is opened on /dev/null before anything else could take its number:
// a list to read from a closed input is a clear failure, and a report to a closed output fails
// as any write does, without the run taking its own report for signals.
TEST_F(Limits, ClosedStandardStreams) {
  struct Row {
    const char* name;
    std::vector<int> closed;
    std::vector<std::string> args;  // after the table's, SITE: the site folder
    int status;
    std::string errPart;
    bool converts;
  };
  const std::vector<Row> rows = {
      {"list_from_closed_input", {0}, {"--files-from", "-"}, 2, "cannot read the list -", false},
      {"closed_input_and_output", {0, 1}, {"SITE"}, 1, "cannot write the output", true},
      {"closed_output", {1}, {"SITE"}, 1, "cannot write the output", true},
      {"closed_error", {2}, {"SITE"}, 0, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeTree(20, 0);
    std::vector<std::string> more;
    for (const std::string& arg : row.args) more.push_back(arg == "SITE" ? site : arg);
    robustness::RunOptions options;
    options.closed = row.closed;
    bool hung = false;
    const robustness::RunResult run =
        RunWithin(Args(more), options, std::chrono::seconds(20), hung);
    ASSERT_FALSE(hung) << "the run did not end";
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, row.status) << run.err;
    EXPECT_NE(run.err.find(row.errPart), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("stopped by"), std::string::npos) << run.err;
    std::size_t converted = 0;
    ExpectNothingLost(converted);
    EXPECT_EQ(converted, row.converts ? 20u : 0u);
  }
}

// With few descriptors the run uses fewer jobs and smaller batches instead of failing files,
// on a flat folder and on a tree of many small folders, converting and restoring.
TEST_F(Limits, FewDescriptorsFailNoFile) {
  for (const rlim_t descriptors : {rlim_t{12}, rlim_t{20}, rlim_t{64}}) {
    SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
    MakeTree(150, 150);
    robustness::RunOptions options;
    options.limits = {{RLIMIT_NOFILE, descriptors}};
    robustness::RunResult run = robustness::Run(Args({"-j", "15", "-q", site}), options);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "300 converted, 0 unchanged, 0 skipped, 0 failed\n");
    std::size_t converted = 0;
    ExpectNothingLost(converted);
    EXPECT_EQ(converted, 300u);

    run = robustness::Run(Args({"-j", "15", "-q", "--restore", site}), options);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "300 restored, 0 unchanged, 0 skipped, 0 failed\n");
  }
}

// With little address space the run either says, before its first file, that it cannot start,
// or converts and fails files one by one; it never aborts.
TEST_F(Limits, LittleAddressSpaceNeverAborts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a limited address space";
#endif
  bool started = false;
  bool refused = false;
  for (rlim_t megabytes = 64; megabytes <= 320; megabytes += 32) {
    for (const char* jobs : {"15", ""}) {
      SCOPED_TRACE(std::to_string(megabytes) + " MiB, -j " + jobs);
      MakeTree(100, 20);
      WriteFile(site + "/big.html", Big());
      robustness::RunOptions options;
      options.limits = {{RLIMIT_AS, megabytes << 20}};
      std::vector<std::string> more = {"-q", site};
      if (*jobs != '\0') more.insert(more.begin(), {"-j", jobs});
      const robustness::RunResult run = robustness::Run(Args(more), options);
      EXPECT_EQ(run.signal, 0) << run.err;
      std::size_t converted = 0;
      ExpectNothingLost(converted);
      if (run.exitCode == 2) {
        refused = true;
        EXPECT_NE(run.err.find("not enough memory to start"), std::string::npos) << run.err;
        EXPECT_EQ(converted, 0u);
      } else {
        EXPECT_GT(converted, 0u);
        started = true;
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << run.err;
        EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
      }
    }
  }
  EXPECT_TRUE(started && refused) << "the limits tried should both refuse and allow a run";
}

}  // namespace
}  // namespace veltorin
