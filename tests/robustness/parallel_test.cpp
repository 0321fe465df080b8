// The batch command's parallel folder run: no file converted twice at once when several paths
// lead to it, and two runs over one tree at once. (One job against many, line for line and byte
// for byte, is the jobs table of the batch command's own tests.) Built with ThreadSanitizer,
// these runs are its race check (a report goes to standard error, which must stay empty).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "robustness/robustness_support.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using robustness::MakeText;
using robustness::Names;
using robustness::ReadWhole;
using robustness::RunResult;
using test::TempDir;
using test::WriteFile;

// Paths that lead to one file: a PATH given twice, a file inside a PATH, links to a folder.
// Two conversions of it at once would share FILE.TMP and FILE.BAK, and the second could keep
// the first one's converted text as FILE.BAK: the original would be gone.
TEST(ParallelRunSameFile, KeepsTheOriginalInTheBackup) {
  TempDir dir;
  const std::string charsets = dir / "charset";
  test::MakeFolder(charsets);
  robustness::WriteTable(charsets);
  const std::string site = dir / "site";
  const std::string folder = site + "/d";
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    robustness::RemoveTree(site);
    test::MakeFolder(folder);
    ASSERT_EQ(::symlink("d", (site + "/link1").c_str()), 0);
    ASSERT_EQ(::symlink(folder.c_str(), (site + "/link2").c_str()), 0);
    const std::vector<std::string> pages = {"a.html", "b.html", "c.html"};
    for (const auto& page : pages) WriteFile(folder + "/" + page, "original " + page + " \xE9\n");

    std::vector<std::string> args = robustness::TableOptions(charsets);
    args.insert(args.end(), {"-j", "8", site, folder, folder, folder + "/a.html",
                             folder + "/a.html", site + "/link1/b.html"});
    const RunResult run = robustness::Run(args);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find("failed:"), std::string::npos) << run.out;
    for (const auto& page : pages) {
      EXPECT_EQ(ReadWhole(folder + "/" + page), "original " + page + " &eacute;\n");
      EXPECT_EQ(ReadWhole(folder + "/" + page + ".BAK"), "original " + page + " \xE9\n")
          << "the original of " << page << " is lost";
    }
    if (testing::Test::HasFailure()) break;
  }
}

// Two runs over one tree at the same time (two terminals, an overlapping scheduled job, the
// window and the batch command): whichever converts a file, its original must survive.
TEST(ConcurrentRuns, TwoRunsOverOneTreeKeepTheOriginals) {
  TempDir dir;
  const std::string charsets = dir / "charset";
  test::MakeFolder(charsets);
  robustness::WriteTable(charsets);
  const std::string site = dir / "site";
  std::vector<std::string> args = robustness::TableOptions(charsets);
  args.insert(args.end(), {"-j", "1", site});
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    robustness::RemoveTree(site);
    test::MakeFolder(site);
    std::vector<std::string> pages;
    for (int i = 0; i < 8; ++i) pages.push_back("p" + std::to_string(i) + ".html");
    for (const auto& page : pages) WriteFile(site + "/" + page, "original " + page + " \xE9\n");

    const pid_t other = robustness::Start(args);
    const RunResult run = robustness::Run(args);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    for (const auto& page : pages) {
      const std::string original = "original " + page + " \xE9\n";
      const std::string bytes = ReadWhole(site + "/" + page);
      EXPECT_TRUE(bytes == original || bytes == "original " + page + " &eacute;\n") << page;
      if (test::Exists(site + "/" + page + ".BAK")) {
        EXPECT_EQ(ReadWhole(site + "/" + page + ".BAK"), original)
            << "the original of " << page << " is lost";
      } else {
        EXPECT_EQ(bytes, original) << page << " converted without a backup";
      }
    }
    if (testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace veltorin
