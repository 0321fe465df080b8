// What an ordinary user meets: a folder that cannot be listed, a file that cannot be read, a
// folder where FILE.TMP cannot be made. Each is a clear failure that changes nothing, and the
// rest of the batch run goes on. The command runs as user 65534 (CI runs as root, for whom no
// permission is ever missing).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>

#include "robustness/robustness_support.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using robustness::Names;
using robustness::ReadWhole;
using test::TempDir;
using test::WriteFile;

class Permissions : public testing::Test {
 protected:
  void SetUp() override {
    if (!robustness::CanDropToNobody()) {
      GTEST_SKIP() << "needs root, to run the command as user 65534";
    }
    // The program and its table where user 65534 can reach them, whatever the build folder's
    // permissions are.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    if (!robustness::NobodyCanEnter(dir.path())) {
      GTEST_SKIP() << "user 65534 cannot reach " << dir.path()
                   << ": set TMPDIR to a folder every user can enter";
    }
    test::MakeFolder(charsets);
    robustness::WriteTable(charsets);
    std::filesystem::copy_file(robustness::ConvertBinary(), program);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(charsets.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((charsets + "/" + robustness::kTableName).c_str(), 0644), 0);
  }

  robustness::RunResult RunAsNobody(const std::vector<std::string>& paths) {
    robustness::RunOptions options;
    options.asNobody = true;
    options.program = program;
    std::vector<std::string> args = robustness::TableOptions(charsets);
    args.insert(args.end(), {"-j", "1"});
    args.insert(args.end(), paths.begin(), paths.end());
    return robustness::Run(args, options);
  }

  TempDir dir;
  std::string charsets = dir / "charset";
  std::string program = dir / "veltorin-convert";
};

// A tree owned by user 65534 with every step blocked once: a file that cannot be read, a folder
// that can be entered but not listed, one that can be listed but not entered, one where no file
// can be created.
const std::string kPage = "caf\xE9\n";

void MakeBlockedSite(const std::string& site) {
  for (const char* folder : {"", "/locked", "/noentry", "/readonly"})
    test::MakeFolder(site + folder);
  for (const char* file : {"/a.html", "/unreadable.html", "/z.html", "/locked/inside.html",
                           "/noentry/inside.html", "/readonly/page.html"}) {
    WriteFile(site + file, kPage);
  }
  robustness::ChownTree(site, robustness::kNobody, robustness::kNobody);
  ASSERT_EQ(::chmod((site + "/unreadable.html").c_str(), 0200), 0);
  ASSERT_EQ(::chmod((site + "/locked").c_str(), 0311), 0);    // can enter, cannot list
  ASSERT_EQ(::chmod((site + "/noentry").c_str(), 0644), 0);   // can list, cannot enter
  ASSERT_EQ(::chmod((site + "/readonly").c_str(), 0555), 0);  // can list, cannot create
}

TEST_F(Permissions, EachBlockedStepFailsAloneAndChangesNothing) {
  const std::string site = dir / "site";
  const std::string& page = kPage;
  MakeBlockedSite(site);

  const robustness::RunResult run = RunAsNobody({site});

  EXPECT_EQ(run.exitCode, 1) << run.err;
  // The reason is the system's; a failure in another path than the file's own names the step.
  const std::string s = std::regex_replace(site, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
  EXPECT_TRUE(
      std::regex_match(run.out, std::regex("converted: " + s +
                                           "/a\\.html\n"
                                           "failed: " +
                                           s +
                                           "/unreadable\\.html: Permission denied\n"
                                           "converted: " +
                                           s +
                                           "/z\\.html\n"
                                           "failed: " +
                                           s +
                                           "/locked: Permission denied\n"
                                           "failed: " +
                                           s +
                                           "/noentry: Permission denied\n"
                                           "failed: " +
                                           s +
                                           "/readonly/page\\.html: Permission denied[^\n]*\n"
                                           "2 converted, 0 unchanged, 0 skipped, 4 failed\n")))
      << run.out;
  EXPECT_EQ(run.err, "");

  for (const char* file :
       {"/unreadable.html", "/locked/inside.html", "/noentry/inside.html", "/readonly/page.html"}) {
    EXPECT_EQ(ReadWhole(site + file), page) << file;
  }
  EXPECT_EQ(ReadWhole(site + "/a.html"), "caf&eacute;\n");
  struct stat converted {};
  ASSERT_EQ(::stat((site + "/a.html").c_str(), &converted), 0);
  EXPECT_EQ(converted.st_uid, robustness::kNobody) << "the command did not run as user 65534";
  EXPECT_EQ(Names(site + "/locked"), std::vector<std::string>{"inside.html"});
  EXPECT_EQ(Names(site + "/readonly"), std::vector<std::string>{"page.html"});
  EXPECT_EQ(Names(site + "/noentry"), std::vector<std::string>{"inside.html"});
  EXPECT_EQ(Names(site),
            (std::vector<std::string>{"a.html", "a.html.BAK", "locked", "noentry", "readonly",
                                      "unreadable.html", "z.html", "z.html.BAK"}));
}

// A dry run prints the lines of the real run, "would convert" where it says "converted", and
// changes nothing.
TEST_F(Permissions, DryRunPrintsTheLinesOfTheRealRun) {
  const std::string site = dir / "site";
  MakeBlockedSite(site);
  const auto before = std::filesystem::last_write_time(site + "/readonly");

  const robustness::RunResult dry = RunAsNobody({"--dry-run", site});
  EXPECT_EQ(Names(site + "/readonly"), std::vector<std::string>{"page.html"});
  EXPECT_EQ(std::filesystem::last_write_time(site + "/readonly"), before);
  EXPECT_EQ(ReadWhole(site + "/a.html"), kPage);
  const robustness::RunResult real = RunAsNobody({site});

  std::string expected = std::regex_replace(real.out, std::regex("converted"), "would convert");
  expected = std::regex_replace(expected, std::regex("\\.veltorin-scratch-[a-z0-9]{10}"),
                                ".veltorin-scratch-dry-run");
  EXPECT_EQ(dry.out, expected);
  EXPECT_EQ(dry.exitCode, real.exitCode);
  EXPECT_NE(real.out.find("/readonly/page.html: Permission denied (create "), std::string::npos)
      << real.out;
}

TEST_F(Permissions, NamedFilesFailOneByOne) {
  // The same blocked steps with each file named on the command line.
  const std::string readonly = dir / "readonly";
  test::MakeFolder(readonly);
  WriteFile(dir / "unreadable.html", "\xE9");
  WriteFile(readonly + "/page.html", "\xE9");
  WriteFile(dir / "fine.html", "\xE9");
  for (const auto& path :
       {dir / "unreadable.html", readonly, readonly + "/page.html", dir / "fine.html"}) {
    ASSERT_EQ(::lchown(path.c_str(), robustness::kNobody, robustness::kNobody), 0);
  }
  ASSERT_EQ(::chmod((dir / "unreadable.html").c_str(), 0200), 0);
  ASSERT_EQ(::chmod(readonly.c_str(), 0555), 0);
  // The temporary folder itself stays root's: FILE.TMP cannot be made beside fine.html either,
  // so it is given a folder of its own.
  const std::string own = dir / "own";
  test::MakeFolder(own);
  ASSERT_EQ(::rename((dir / "fine.html").c_str(), (own + "/fine.html").c_str()), 0);
  ASSERT_EQ(::lchown(own.c_str(), robustness::kNobody, robustness::kNobody), 0);

  // A folder that cannot be entered hides whether a name in it exists.
  const std::string closed = dir / "closed";
  test::MakeFolder(closed);
  WriteFile(closed + "/page.html", "\xE9");
  ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);

  const robustness::RunResult run = RunAsNobody({dir / "unreadable.html", readonly + "/page.html",
                                                 closed + "/page.html", own + "/fine.html"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = {
      "failed: " + dir / "unreadable.html" + ": Permission denied",
      "failed: " + readonly + "/page.html: Permission denied",
      "failed: " + closed + "/page.html: Permission denied",
      "converted: " + own + "/fine.html",
      "1 converted, 0 unchanged, 0 skipped, 3 failed",
  };
  std::vector<std::string> got;
  std::size_t start = 0;
  for (std::size_t lf; (lf = run.out.find('\n', start)) != std::string::npos; start = lf + 1) {
    got.push_back(run.out.substr(start, lf - start));
  }
  ASSERT_EQ(got.size(), lines.size()) << run.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(got[i].substr(0, lines[i].size()), lines[i]);
  }
  EXPECT_EQ(ReadWhole(dir / "unreadable.html"), "\xE9");
  EXPECT_EQ(ReadWhole(readonly + "/page.html"), "\xE9");
  EXPECT_EQ(Names(readonly), std::vector<std::string>{"page.html"});
  EXPECT_EQ(ReadWhole(own + "/fine.html"), "&eacute;");
}

}  // namespace
}  // namespace veltorin
