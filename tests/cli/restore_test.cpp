// Undoing a conversion as a conversion backwards: links lead to their page and are never
// replaced, FILE.BAK must be a regular file, FILE keeps the metadata it has now, and an edit
// made while a restore works is never lost.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/batch_file_system.hpp"
#include "cli_fixture.hpp"

namespace veltorin {
namespace {

using test::CliTestBase;
using test::CommandResult;
using test::Exists;
using test::MakeFolder;
using test::ReadFile;
using test::ReplaceAll;
using test::WriteFile;

const std::string kPage = "caf\xE9\n";
const std::string kConverted = "caf&eacute;\n";

class Restore : public CliTestBase, public testing::Test {
 protected:
  void SetUp() override {
    MakeFolder(site);
    MakeFolder(outside);
  }
  // Converts `paths` with a backup; every one must convert.
  void Convert(const std::vector<std::string>& paths) {
    std::vector<std::string> args = {"-u", "convert"};
    args.insert(args.end(), paths.begin(), paths.end());
    const CommandResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  CommandResult Undo(const std::vector<std::string>& paths) const {
    std::vector<std::string> args = {"--restore"};
    args.insert(args.end(), paths.begin(), paths.end());
    return RunTool(args);
  }

  std::string site = dir / "site";
  std::string outside = dir / "outside";
};

// Each row sets up a converted tree with links or odd backups, restores `restorePath` (relative
// to the site; "" for the site itself) and checks the lines and what is left. A page converted
// through a link and restored through it is the test after the table.
struct LinkCase {
  const char* name;
  std::function<void(const std::string& site, const std::string& outside)> setUp;
  const char* restorePath;
  std::string lines;  // S: the site folder, O: the outside folder
  std::vector<std::pair<std::string, std::string>> expected;  // path (S/, O/) -> bytes or "link"
};
void PrintTo(const LinkCase& row, std::ostream* os) {
  *os << row.name;
}

class RestoreLinks : public Restore, public testing::WithParamInterface<LinkCase> {};

TEST_P(RestoreLinks, LeadToTheirPageAndAreNeverReplaced) {
  const LinkCase& row = GetParam();
  row.setUp(site, outside);
  const std::string target =
      std::string(row.restorePath).empty() ? site : site + "/" + row.restorePath;
  const CommandResult run = Undo({target});
  EXPECT_EQ(ReplaceAll(ReplaceAll(run.out, site, "S"), outside, "O"), row.lines) << run.err;
  for (const auto& [relative, bytes] : row.expected) {
    const std::string path =
        relative[0] == 'S' ? site + relative.substr(1) : outside + relative.substr(1);
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0) << relative << " is gone";
    if (bytes == "link") {
      EXPECT_TRUE(S_ISLNK(info.st_mode)) << relative << " is no longer a link";
    } else {
      EXPECT_EQ(ReadFile(path), bytes) << relative;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreLinks,
    testing::Values(
        // A file planted as the link's backup never replaces the link.
        LinkCase{"planted_backup_of_a_link",
                 [](const std::string& site, const std::string&) {
                   WriteFile(site + "/p.html", kConverted);
                   WriteFile(site + "/p.html.BAK", kPage);
                   ASSERT_EQ(symlink("p.html", (site + "/l.html").c_str()), 0);
                   WriteFile(site + "/l.html.BAK", "planted \xE9\n");
                 },
                 "l.html",
                 "restored: S/l.html\n1 restored, 0 unchanged, 0 skipped, 0 failed\n",
                 {{"S/l.html", "link"}, {"S/p.html", kPage}, {"S/l.html.BAK", "planted \xE9\n"}}},
        // A backup that is a link is never followed: FILE would become a link out of the tree.
        LinkCase{"backup_is_a_link",
                 [](const std::string& site, const std::string& outside) {
                   WriteFile(site + "/p.html", kConverted);
                   WriteFile(outside + "/secret", kPage);
                   ASSERT_EQ(symlink((outside + "/secret").c_str(), (site + "/p.html.BAK").c_str()),
                             0);
                 },
                 "p.html",
                 "failed: S/p.html: S/p.html.BAK is a symbolic link, not a file\n"
                 "0 restored, 0 unchanged, 0 skipped, 1 failed\n",
                 {{"S/p.html", kConverted}, {"S/p.html.BAK", "link"}, {"O/secret", kPage}}},
        LinkCase{"backup_is_a_pipe",
                 [](const std::string& site, const std::string&) {
                   WriteFile(site + "/p.html", kConverted);
                   ASSERT_EQ(mkfifo((site + "/p.html.BAK").c_str(), 0644), 0);
                 },
                 "p.html",
                 "failed: S/p.html: S/p.html.BAK is a named pipe, not a file\n"
                 "0 restored, 0 unchanged, 0 skipped, 1 failed\n",
                 {{"S/p.html", kConverted}}},
        LinkCase{"backup_is_a_folder",
                 [](const std::string& site, const std::string&) {
                   WriteFile(site + "/p.html", kConverted);
                   MakeFolder(site + "/p.html.BAK");
                 },
                 "p.html",
                 "failed: S/p.html: S/p.html.BAK is a folder, not a file\n"
                 "0 restored, 0 unchanged, 0 skipped, 1 failed\n",
                 {{"S/p.html", kConverted}}},
        // A folder run stays in its folder: a link out of it is reported, the page it leads to
        // left as it is.
        LinkCase{"link_out_of_the_tree",
                 [](const std::string& site, const std::string& outside) {
                   WriteFile(outside + "/p.html", kConverted);
                   WriteFile(outside + "/p.html.BAK", kPage);
                   ASSERT_EQ(symlink("../outside/p.html", (site + "/l.html").c_str()), 0);
                 },
                 "",
                 "failed: S/l.html: link leads outside the folder being converted\n"
                 "0 restored, 0 unchanged, 0 skipped, 1 failed\n",
                 {{"S/l.html", "link"}, {"O/p.html", kConverted}, {"O/p.html.BAK", kPage}}}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

TEST_F(Restore, LinkedPageConvertedThenRestoredThroughTheLink) {
  MakeFolder(site + "/pages");
  WriteFile(site + "/pages/p.html", kPage);
  ASSERT_EQ(symlink("pages/p.html", (site + "/l.html").c_str()), 0);
  Convert({site + "/l.html"});
  ASSERT_EQ(ReadFile(site + "/pages/p.html"), kConverted);
  ASSERT_TRUE(Exists(site + "/pages/p.html.BAK"));

  const CommandResult run = Undo({site + "/l.html"});
  EXPECT_EQ(run.out,
            "restored: " + site + "/l.html\n1 restored, 0 unchanged, 0 skipped, 0 failed\n");
  EXPECT_EQ(ReadFile(site + "/pages/p.html"), kPage);
  EXPECT_FALSE(Exists(site + "/pages/p.html.BAK"));
  EXPECT_FALSE(Exists(site + "/l.html.BAK"));
  EXPECT_EQ(std::filesystem::read_symlink(site + "/l.html"), "pages/p.html");
}

// FILE keeps the mode, owner, group and attributes it has now, not those its backup has.
TEST_F(Restore, KeepsTheFilesCurrentMetadata) {
  const std::string file = site + "/p.html";
  WriteFile(file, kPage);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  Convert({file});
  // Made private after its conversion.
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  const bool attributes = setxattr(file.c_str(), "user.note", "kept", 4, 0) == 0;
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  }

  const CommandResult run = Undo({file});
  ASSERT_EQ(run.out, "restored: " + file + "\n1 restored, 0 unchanged, 0 skipped, 0 failed\n");
  EXPECT_EQ(ReadFile(file), kPage);
  EXPECT_FALSE(Exists(file + ".BAK"));
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }
  if (attributes) {
    char value[16] = {};
    EXPECT_EQ(getxattr(file.c_str(), "user.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
}

// Another program saves FILE while the restore flushes its copy of FILE.BAK: the edit stays, and
// the restore says so, as a conversion does.
TEST_F(Restore, EditDuringItsFlushIsKept) {
  const std::string file = site + "/p.html";
  WriteFile(file, kPage);
  Convert({file});

  class EditingDuringFlush : public BatchFileSystem {
   public:
    EditingDuringFlush(ScratchRegistry& registry, const RunStop& stop, std::string file)
        : BatchFileSystem(registry, stop, true), file_(std::move(file)) {}
    void Flush(const FileHandle& handle, const std::string& path) override {
      if (!edited_) {
        edited_ = true;
        WriteFile(file_, "edited meanwhile\n");
      }
      BatchFileSystem::Flush(handle, path);
    }

   private:
    std::string file_;
    bool edited_ = false;
  };
  const CommandResult run = RunToolOn(
      [&](ScratchRegistry& registry, const RunStop& stop) {
        return std::make_unique<EditingDuringFlush>(registry, stop, file);
      },
      {"--restore", file});
  EXPECT_EQ(run.out, "failed: " + file +
                         ": changed while being restored\n"
                         "0 restored, 0 unchanged, 0 skipped, 1 failed\n");
  EXPECT_EQ(ReadFile(file), "edited meanwhile\n");
  EXPECT_EQ(ReadFile(file + ".BAK"), kPage);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(site), {}), 2)
      << "a scratch file was left";
}

// A restore stopped after its rename leaves FILE.BAK beside the restored FILE; the next one
// finishes it.
TEST_F(Restore, FinishesOneStoppedAfterItsRename) {
  const std::string file = site + "/p.html";
  WriteFile(file, kPage);
  WriteFile(file + ".BAK", kPage);
  const CommandResult run = Undo({file});
  EXPECT_EQ(run.out, "restored: " + file + "\n1 restored, 0 unchanged, 0 skipped, 0 failed\n");
  EXPECT_EQ(ReadFile(file), kPage);
  EXPECT_FALSE(Exists(file + ".BAK"));
}

}  // namespace
}  // namespace veltorin
