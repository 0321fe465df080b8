// The batch command's parallel folder run: the same lines and the same bytes as one job, and no
// file converted twice at once when several paths lead to it. Built with ThreadSanitizer, these
// runs are its race check (a report goes to standard error, which must stay empty).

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

struct ParallelCase {
  const char* name;
  const char* unknown;  // the answer to a byte the table lacks
};

void PrintTo(const ParallelCase& c, std::ostream* os) {
  *os << c.name;
}

class ParallelRun : public testing::TestWithParam<ParallelCase> {
 protected:
  void SetUp() override {
    test::MakeFolder(charsets);
    robustness::WriteTable(charsets);
  }

  // A few hundred pages in nested folders: most with bytes to convert, some plain, some of
  // other extensions that the walk passes by.
  void MakeTree(const std::string& root) {
    std::size_t count = 0;
    for (const char* folder : {"", "/a", "/a/b", "/a/b/c", "/d", "/e", "/e/f"}) {
      test::MakeFolder(root + folder);
      for (int i = 0; i < 50; ++i, ++count) {
        const char* extension = i % 10 == 9 ? ".txt" : ".html";
        WriteFile(root + folder + "/page" + std::to_string(i) + extension,
                  MakeText(512 + (count * 977) % 20000, i % 7 == 0 ? 0 : 2, count));
      }
    }
  }

  RunResult Convert(const std::string& root, const char* unknown, const char* jobs) {
    std::vector<std::string> args = {
        "--charset-dir", charsets, "-c", robustness::kTableName, "-u", unknown, "-j", jobs, root};
    return robustness::Run(args);
  }

  // Every name and every file's bytes below `root`, paths relative to it.
  std::vector<std::pair<std::string, std::string>> Contents(const std::string& root,
                                                            const std::string& relative = "") {
    std::vector<std::pair<std::string, std::string>> contents;
    for (const auto& name : Names(root + relative)) {
      const std::string path = relative + "/" + name;
      if (test::Exists(root + path + "/.")) {
        auto below = Contents(root, path);
        contents.emplace_back(path, "<folder>");
        contents.insert(contents.end(), below.begin(), below.end());
      } else {
        contents.emplace_back(path, ReadWhole(root + path));
      }
    }
    return contents;
  }

  TempDir dir;
  std::string charsets = dir / "charset";
};

TEST_P(ParallelRun, GivesTheLinesAndBytesOfOneJob) {
  const ParallelCase& c = GetParam();
  const std::string one = dir / "one";
  const std::string many = dir / "many";
  MakeTree(one);
  MakeTree(many);

  const RunResult sequential = Convert(one, c.unknown, "1");
  const RunResult parallel = Convert(many, c.unknown, "8");
  EXPECT_EQ(parallel.err, "");
  EXPECT_EQ(sequential.err, "");
  EXPECT_EQ(parallel.exitCode, sequential.exitCode);
  EXPECT_EQ(std::regex_replace(parallel.out, std::regex(many), "ROOT"),
            std::regex_replace(sequential.out, std::regex(one), "ROOT"));
  EXPECT_TRUE(Contents(many) == Contents(one)) << "the trees differ";
  // Something was done in each way the run can end for a file.
  EXPECT_NE(sequential.out.find("unchanged: "), std::string::npos);
  EXPECT_NE(sequential.out.find(std::string(c.unknown) == "skip" ? "skipped: " : "converted: "),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Answers, ParallelRun,
                         testing::Values(ParallelCase{"unknown_bytes_converted", "convert"},
                                         ParallelCase{"unknown_bytes_skipped", "skip"}),
                         [](const testing::TestParamInfo<ParallelCase>& info) {
                           return info.param.name;
                         });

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
