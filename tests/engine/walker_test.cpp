#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/walker.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::TempDir;

struct ExtensionCase {
  const char* name;
  std::string list;
  std::string file;
  bool matches;
};

class ExtensionRule : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionRule, DecidesWhichFilesAreConverted) {
  const auto& c = GetParam();
  EXPECT_EQ(ExtensionMatches(c.file, c.list), c.matches) << c.list << " / " << c.file;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExtensionRule,
    testing::Values(ExtensionCase{"Html", "html,htm,php,asp", "index.html", true},
                    ExtensionCase{"HtmNotHtml", "html,htm,php,asp", "page.htm", true},
                    ExtensionCase{"CaseDiffers", "html,htm,php,asp", "INDEX.HTM", false},
                    ExtensionCase{"LastDotCounts", "html,htm,php,asp", "archive.tar.gz", false},
                    ExtensionCase{"DotFile", "html,htm,php,asp", ".htaccess", false},
                    ExtensionCase{"DotFileListed", "htaccess", ".htaccess", true},
                    ExtensionCase{"NoDot", "html,htm,php,asp", "README", false},
                    ExtensionCase{"OnlyDotAtEnd", "html,htm,php,asp", "notes.", false},
                    ExtensionCase{"EmptyExtension", "html,htm,php,asp", "a.b.", false},
                    ExtensionCase{"PartOfItem", "html,htm,php,asp", "a.tm", false},
                    ExtensionCase{"BlankAfterComma", "html, htm", "a.htm", false},
                    ExtensionCase{"ItemsWithDots", ".html,.htm", "a.html", false},
                    ExtensionCase{"EmptyList", "", "index.html", false},
                    ExtensionCase{"EmptyListEmptyExtension", "", "a.b.", true},
                    ExtensionCase{"EmptyItem", "html,,htm", "a.b.", true},
                    ExtensionCase{"OnlyDotAtEndEmptyList", "", "notes.", false}),
    [](const auto& info) { return info.param.name; });

// Options as a test sets them, counting how often the walk reads each.
class CountingOptions : public ConversionOptions {
 public:
  [[nodiscard]] bool Backup() const override { return true; }
  [[nodiscard]] bool Subfolders() const override {
    ++subfoldersReads;
    return subfolders == 1;
  }
  [[nodiscard]] std::string Extensions() const override {
    ++extensionsReads;
    return extensions;
  }

  std::string extensions = "html,htm,php,asp,aspx";
  int subfolders = 1;  // 1 checked, as the window's check box
  mutable int subfoldersReads = 0;
  mutable int extensionsReads = 0;
};

class WalkTest : public testing::Test {
 protected:
  // Files and folders relative to the temporary folder.
  void Make(std::initializer_list<const char*> files) {
    for (const char* f : files) {
      const std::string path = dir / f;
      test::MakeFolder(FolderOf(path));
      test::WriteFile(path, "x");
    }
  }
  std::vector<std::string> Walk(const std::string& top) {
    std::vector<std::string> visited;
    WalkFolder(fs, options, top, [&](const WalkedFile& f) { visited.push_back(f.path); });
    return visited;
  }
  TempDir dir;
  CountingOptions options;
  FileSystem fs;
};

TEST_F(WalkTest, FilesFirstThenEachSubFolderDepthFirst) {
  Make({"b.html", "a.htm", "z/1.html", "z/y/2.html", "m/3.html", "m/skip.txt", "README"});
  const std::string top = dir.path();
  EXPECT_EQ(Walk(top), (std::vector<std::string>{top + "/a.htm", top + "/b.html", top + "/m/3.html",
                                                 top + "/z/1.html", top + "/z/y/2.html"}));
  // One read of the option per folder, one of the list per candidate file.
  EXPECT_EQ(options.subfoldersReads, 4);
  EXPECT_EQ(options.extensionsReads, 6);
  // A folder given with a trailing slash gives no doubled slash.
  EXPECT_EQ(Walk(top + "/").front(), top + "/a.htm");
}

TEST_F(WalkTest, SubFolderOptionOtherThanOneStaysAtTheTop) {
  Make({"a.html", "sub/b.html"});
  for (int state : {0, 2, -1}) {
    options.subfolders = state;
    EXPECT_EQ(Walk(dir.path()), (std::vector<std::string>{dir / "a.html"}));
  }
}

TEST_F(WalkTest, OptionReadAfterTheFolderFiles) {
  Make({"a.html", "sub/b.html"});
  // The option is switched off while the first file is handed out: the walk must see it.
  std::vector<std::string> visited;
  WalkFolder(fs, options, dir.path(), [&](const WalkedFile& f) {
    visited.push_back(f.path);
    options.subfolders = 0;
  });
  EXPECT_EQ(visited, (std::vector<std::string>{dir / "a.html"}));
}

// Links that stay inside the folder walked are followed, and each folder and file is reached
// once however many links lead to it; links that lead outside are reported, not followed.
TEST_F(WalkTest, LinksInsideAreFollowedOnceLinksOutsideAreReported) {
  Make({"outside/o.html", "outside.html", "top/b.html", "top/inner/a.html", "top/p.html"});
  const std::string top = dir / "top";
  for (const auto& [target, link] : std::vector<std::pair<std::string, std::string>>{
           {"inner", "link"},             // a folder of the tree
           {top, "loop"},                 // the folder walked itself
           {"../outside", "out"},         // a folder outside
           {"../outside", "x.html.BAK"},  // the same, under a name a walk might trust
           {"p.html", "l1.html"},         // a page of the tree, before its own name
           {"../p.html", "inner/l2.html"},
           {"../outside.html", "x.html"},  // a page outside
       }) {
    ASSERT_EQ(symlink(target.c_str(), (top + "/" + link).c_str()), 0) << link;
  }
  std::vector<std::string> visited;
  std::vector<std::pair<std::string, std::string>> reported;
  WalkFolder(
      fs, options, top, [&](const WalkedFile& f) { visited.push_back(f.path); },
      [&](const std::string& p, const FsError& error) {
        reported.emplace_back(p, error.reason());
      });
  EXPECT_EQ(visited,
            (std::vector<std::string>{top + "/b.html", top + "/l1.html", top + "/inner/a.html"}));
  const std::string outside = "link leads outside the folder being converted";
  EXPECT_EQ(reported, (std::vector<std::pair<std::string, std::string>>{
                          {top + "/x.html", outside},
                          {top + "/out", outside},
                          {top + "/x.html.BAK", outside},
                      }));
  // Without a handler, as in the window, the first one ends the walk.
  EXPECT_THROW(Walk(top), FsError);
}

// The facts a walk hands on with each file are those of the file its path reaches, a link's
// target's included: a caller takes them in place of looking the path up again.
TEST_F(WalkTest, EachFileComesWithItsListingFacts) {
  Make({"top/a.html", "top/sub/b.html"});
  const std::string top = dir / "top";
  test::WriteFile(top + "/c.htm", "longer text");
  ASSERT_EQ(symlink("a.html", (top + "/l.html").c_str()), 0);       // a.html comes first
  ASSERT_EQ(symlink("sub/b.html", (top + "/b0.html").c_str()), 0);  // before sub/b.html
  ASSERT_EQ(link((top + "/a.html").c_str(), (top + "/sub/h.html").c_str()), 0);
  std::vector<std::string> visited;
  WalkFolder(fs, options, top, [&](const WalkedFile& f) {
    const std::string& p = f.path;
    const FileFacts* facts = f.facts;
    visited.push_back(p);
    ASSERT_NE(facts, nullptr) << p;
    struct stat info {};
    ASSERT_EQ(stat(p.c_str(), &info), 0) << p;
    EXPECT_EQ(facts->device, info.st_dev) << p;
    EXPECT_EQ(facts->inode, info.st_ino) << p;
    EXPECT_EQ(facts->size, info.st_size) << p;
  });
  EXPECT_EQ(visited, (std::vector<std::string>{top + "/a.html", top + "/b0.html", top + "/c.htm",
                                               top + "/sub/h.html"}));
}

TEST_F(WalkTest, DeepTreeDoesNotOverflow) {
  std::string path = dir.path();
  std::string relative;
  for (int level = 0; level < 1500; ++level) {
    relative += "d/";
    test::MakeFolder(dir / relative);
  }
  test::WriteFile(dir / (relative + "deep.html"), "x");
  EXPECT_EQ(Walk(dir.path()), (std::vector<std::string>{dir / (relative + "deep.html")}));
}

TEST_F(WalkTest, FolderFailureEndsTheWalkOrIsHandedToTheHandler) {
  Make({"a.html"});
  EXPECT_THROW(Walk(dir / "missing"), FsError);

  std::vector<std::string> failed;
  WalkFolder(
      fs, options, dir / "missing", [](const WalkedFile&) {},
      [&](const std::string& p, const FsError&) { failed.push_back(p); });
  EXPECT_EQ(failed, (std::vector<std::string>{dir / "missing"}));
}

}  // namespace
}  // namespace veltorin
