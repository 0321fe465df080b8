// A root run over a tree its owner keeps changing: the owner swaps a folder of the tree for a
// link to a folder outside it, back and forth, as fast as the system lets them. Whatever the
// moment, the run converts nothing, writes nothing and removes nothing outside the tree.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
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

std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    contents[entry.path().filename().string()] = robustness::ReadWhole(entry.path().string());
  }
  return contents;
}

// Swaps `folder` and `link` (a symbolic link) with one rename until killed, as the user the
// tree belongs to when the test runs as root.
pid_t StartSwapping(const std::string& folder, const std::string& link, bool asOwner) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (asOwner && (::setgroups(0, nullptr) != 0 || ::setgid(robustness::kNobody) != 0 ||
                  ::setuid(robustness::kNobody) != 0)) {
    ::_exit(2);
  }
  for (;;) {
    if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) {
      ::_exit(3);
    }
  }
}

TEST(TreeOwner, SwappingAFolderForALinkNeverSendsARunOutside) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const bool asOwner = robustness::CanDropToNobody() && robustness::NobodyCanEnter(dir.path());
  const std::string charsets = dir / "charset";
  test::MakeFolder(charsets);
  robustness::WriteTable(charsets);
  const std::string tree = dir / "tree";
  const std::string outside = dir / "outside";
  test::MakeFolder(outside);
  for (int i = 0; i < 200; ++i) WriteFile(outside + "/p" + std::to_string(i) + ".html", kPage);
  const std::map<std::string, std::string> before = Contents(outside);

  std::vector<std::string> args = robustness::TableOptions(charsets);
  args.insert(args.end(), {"-j", "4", "-q", tree});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int rounds = 0;
  for (; rounds < 40 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    SCOPED_TRACE("round " + std::to_string(rounds));
    robustness::RemoveTree(tree);
    test::MakeFolder(tree + "/sub");
    for (int i = 0; i < 200; ++i) WriteFile(tree + "/sub/p" + std::to_string(i) + ".html", kPage);
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/away").c_str()), 0);
    if (asOwner) robustness::ChownTree(tree, robustness::kNobody, robustness::kNobody);

    const pid_t swapper = StartSwapping(tree + "/sub", tree + "/away", asOwner);
    ASSERT_GT(swapper, 0);
    const robustness::RunResult run = robustness::Run(args);
    ::kill(swapper, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the swapper stopped by itself";
    EXPECT_EQ(run.signal, 0) << run.err;

    const std::map<std::string, std::string> after = Contents(outside);
    ASSERT_EQ(after, before) << "the run reached outside the tree";
  }
  EXPECT_GT(rounds, 0);
}

}  // namespace
}  // namespace veltorin
