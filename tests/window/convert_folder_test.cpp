// The window's folder and file procedures: each matching file converted with its boxes, links
// followed to their page, and the first failure ending a folder run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/message_ids.hpp"
#include "support/scripted_window.hpp"
#include "support/temp_dir.hpp"
#include "window/procedures.hpp"

namespace veltorin {
namespace {

using test::IdOf;
using test::MessageId;
using test::TempDir;

class ConvertFolderTest : public testing::Test {
 protected:
  TempDir dir;
  test::ScriptedWindow window;
  FileSystem fs;
};

TEST_F(ConvertFolderTest, ConvertFolderNeverVisitsFilesItMade) {
  // With TMP and BAK in the list, files the conversion makes would be converted again if the
  // walk looked at the folder after converting.
  test::WriteFile(dir / "a.html", "\xE9");
  test::WriteFile(dir / "b.html", "\xE9");
  ASSERT_TRUE(window.entities.Add("233", "\xE9\xE9"));  // a value that itself needs converting
  window.extensions = "html,TMP,BAK";
  window.Answer({Button::Ok, Button::Ok});
  ConvertFolder(window, fs, dir.path());
  EXPECT_EQ(window.Ids(),
            (std::vector<MessageId>{MessageId::FileConverted, MessageId::FileConverted}));
  EXPECT_EQ(test::ReadFile(dir / "a.html"), "\xE9\xE9");
}

// A link is never replaced: the page it leads to is converted where it is, with its backup
// beside it, once in a walk however many links lead to it.
TEST_F(ConvertFolderTest, ConvertFileAndFolderConvertThePageALinkLeadsTo) {
  test::MakeFolder(dir / "site/pages");
  const std::string page = dir / "site/pages/p.html";
  test::WriteFile(page, "\xE9\x81");
  ASSERT_EQ(symlink("pages/p.html", (dir / "site/a.html").c_str()), 0);
  ASSERT_EQ(symlink("a.html", (dir / "site/b.html").c_str()), 0);  // a link to a link
  ASSERT_TRUE(window.entities.Add("233", "&eacute;"));

  window.Answer({Button::Yes, Button::Ok});
  ConvertFile(window, fs, dir / "site/b.html");
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_NE(window.boxes[0].text.find("File: " + dir / "site/b.html\r\n"), std::string::npos);
  EXPECT_EQ(test::ReadFile(page), "&eacute;&#x81;");
  EXPECT_EQ(test::ReadFile(page + ".BAK"), "\xE9\x81");
  EXPECT_EQ(std::filesystem::read_symlink(dir / "site/a.html"), "pages/p.html");
  EXPECT_EQ(std::filesystem::read_symlink(dir / "site/b.html"), "a.html");
  EXPECT_FALSE(test::Exists(dir / "site/a.html.BAK") || test::Exists(dir / "site/b.html.BAK"));

  test::WriteFile(page, "\xE9");
  window.boxes.clear();
  window.Answer({Button::Ok});
  ConvertFolder(window, fs, dir / "site");
  EXPECT_EQ(window.Ids(), std::vector<MessageId>{MessageId::FileConverted});
  EXPECT_EQ(test::ReadFile(page), "&eacute;");
  EXPECT_EQ(std::filesystem::read_symlink(dir / "site/a.html"), "pages/p.html");
}

// A link that leads out of the folder, to a file or to a folder, is passed by without a box, and
// the walk goes on with the rest of the tree.
TEST_F(ConvertFolderTest, ConvertFolderPassesByLinksThatLeadOutOfIt) {
  test::MakeFolder(dir / "outside");
  test::WriteFile(dir / "outside/o.html", "\xE9");
  test::MakeFolder(dir / "site/b");
  test::WriteFile(dir / "site/a.html", "\xE9");
  test::WriteFile(dir / "site/z.html", "\xE9");
  test::WriteFile(dir / "site/b/c.html", "\xE9");
  test::WriteFile(dir / "site/zz.html", "\xE9");
  ASSERT_EQ(symlink("../outside/o.html", (dir / "site/m.html").c_str()), 0);
  ASSERT_EQ(symlink("../outside", (dir / "site/a-out").c_str()), 0);  // walked before b
  ASSERT_TRUE(window.entities.Add("233", "&eacute;"));
  window.Answer({Button::Ok, Button::Ok, Button::Ok, Button::Ok});
  ConvertFolder(window, fs, dir / "site");
  EXPECT_EQ(window.Ids(), std::vector<MessageId>(4, MessageId::FileConverted));
  for (const char* name : {"a.html", "z.html", "zz.html", "b/c.html"}) {
    EXPECT_EQ(test::ReadFile(dir / (std::string("site/") + name)), "&eacute;") << name;
  }
  EXPECT_EQ(test::ReadFile(dir / "outside/o.html"), "\xE9");
  EXPECT_FALSE(test::Exists(dir / "outside/o.html.BAK"));
}

TEST_F(ConvertFolderTest, ConvertFolderStopsAtTheFirstFailure) {
  test::WriteFile(dir / "a.html", "\xE9");
  test::WriteFile(dir / "b.html", "\xE9");
  test::WriteFile(dir / "c.html", "\xE9");
  ASSERT_EQ(chmod((dir / "b.html").c_str(), 0444), 0);
  window.backup = 0;
  ASSERT_TRUE(window.entities.Add("233", "&eacute;"));
  window.Answer({Button::Ok});
  EXPECT_THROW(ConvertFolder(window, fs, dir.path()), FsError);
  EXPECT_EQ(test::ReadFile(dir / "a.html"), "&eacute;");
  EXPECT_EQ(test::ReadFile(dir / "b.html"), "\xE9");
  EXPECT_EQ(test::ReadFile(dir / "c.html"), "\xE9");
}

}  // namespace
}  // namespace veltorin
