/*
 * Runs the convert command against real files in a temporary folder and checks the boxes it shows
 * and the bytes it leaves. A run goes from the selected charset, which is loaded if it isn't the
 * one in use, to the path, the confirmation and then the conversion; a stop at one of these steps
 * leaves the later ones undone. Answers have to be queued before the run, as a box without one
 * fails the test. Failures come from real file rights and flags, or from file-system layers passed
 * in through the factory that refuse one step.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "support/message_ids.hpp"
#include "support/scripted_window.hpp"
#include "support/temp_dir.hpp"
#include "support/unreadable_folder.hpp"
#include "window/convert_command.hpp"

namespace veltorin {
namespace {

using test::IdOf;
using test::MessageId;

using test::ReadFile;
using test::ScriptedWindow;
using test::TempDir;
using test::WriteFile;

// Byte 0xE9 is 233, which tables A and B turn into different texts, so a file's content tells
// whether it was converted and by which table. notes.txt is there as a file whose extension the
// window's default list lacks.
class DoConvertTest : public testing::Test {
 protected:
  void SetUp() override {
    test::MakeFolder(dir / "charset");
    WriteFile(dir / "charset/A", "233\tA-eacute\n");
    WriteFile(dir / "charset/B", "233\tB-eacute\n");
    window.charsetFolder = dir / "charset";
    window.charsetItems = {"A", "B"};
    window.selectedIndex = 0;
    test::MakeFolder(dir / "site/sub");
    WriteFile(dir / "site/index.html", "\xE9");
    WriteFile(dir / "site/notes.txt", "\xE9");
    WriteFile(dir / "site/sub/deep.htm", "\xE9");
    page = dir / "site/index.html";
  }
  // The count tells whether a run got as far as the files: it stays the same when the run ends at
  // the charset.
  FileSystemFactory CountingFactory() {
    return [this] {
      ++fileSystemsMade;
      return std::make_unique<FileSystem>();
    };
  }
  void Run() { DoConvert(window, CountingFactory()); }

  TempDir dir;
  ScriptedWindow window;
  std::string page;
  int fileSystemsMade = 0;
};

TEST_F(DoConvertTest, NoCharsetSelectedOnlyWarnsAndFocusesTheList) {
  window.selectedIndex = -1;
  window.loadedCharset = "A";
  window.path = page;
  window.Answer({Button::Ok});
  Run();
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, "Please select a charset.");
  EXPECT_EQ(window.boxes[0].icon, Icon::Exclamation);
  EXPECT_EQ(window.boxes[0].title, std::optional<std::string>("Veltorin"));
  EXPECT_EQ(window.focusCount, 1);
  EXPECT_EQ(window.loadedCharset, "A");
  EXPECT_EQ(fileSystemsMade, 0);
}

TEST_F(DoConvertTest, FileIsConfirmedThenConvertedWhateverItsExtension) {
  // The extension list has no txt, yet a file named by its own path is converted; the list filters
  // the files of a folder.
  window.path = dir / "site/notes.txt";
  window.Answer({Button::Yes, Button::Ok});
  Run();
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_EQ(window.boxes[0].text, "Convert file\r\n  " + window.path + "\r\n?");
  EXPECT_EQ(window.boxes[0].buttons, Buttons::YesNo);
  EXPECT_EQ(window.boxes[0].defaultButton, Button::Yes);
  EXPECT_EQ(window.boxes[0].icon, Icon::None);
  EXPECT_EQ(IdOf(window.boxes[1]), MessageId::FileConverted);
  EXPECT_EQ(ReadFile(window.path), "A-eacute");
  EXPECT_EQ(window.loadedCharset, "A");
  EXPECT_EQ(fileSystemsMade, 1);
}

TEST_F(DoConvertTest, FolderIsConfirmedThenWalked) {
  window.path = dir / "site";
  window.Answer({Button::Yes, Button::Ok, Button::Ok});
  Run();
  EXPECT_EQ(window.boxes[0].text, "Convert folder\r\n  " + window.path + "\r\n?");
  EXPECT_EQ(ReadFile(page), "A-eacute");
  // deep.htm is reached because `subfolders` is 1 and htm is in the list; notes.txt, in the same
  // folder as the page, is passed over.
  EXPECT_EQ(ReadFile(dir / "site/sub/deep.htm"), "A-eacute");
  EXPECT_EQ(ReadFile(dir / "site/notes.txt"), "\xE9");
}

TEST_F(DoConvertTest, NoAtTheConfirmationConvertsNothing) {
  for (const std::string& path : {page, dir / "site"}) {
    window.path = path;
    window.boxes.clear();
    window.Answer({Button::No});
    Run();
    EXPECT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(ReadFile(page), "\xE9");
  }
}

TEST_F(DoConvertTest, PathThatNamesNothingIsNotFoundAndNeverTrimmed) {
  // With a space before or after it the path names nothing. Were it trimmed, it would name the
  // page and the box would be the confirmation instead.
  for (const std::string& path : {std::string(), dir / "nothing", " " + page, page + " "}) {
    SCOPED_TRACE(path);
    window.path = path;
    window.boxes.clear();
    window.Answer({Button::Ok});
    Run();
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "File or folder not found.");
    EXPECT_EQ(window.boxes[0].icon, Icon::None);
    EXPECT_EQ(window.boxes[0].title, std::optional<std::string>("Veltorin"));
  }
}

// A path relative to the program's working folder is converted, and shown in every box, as the
// full path.
TEST_F(DoConvertTest, RelativePathIsTakenFromTheWorkingFolder) {
  // The working folder belongs to the whole process, so the destructor puts it back even when an
  // ASSERT leaves the test early. `before` is set ahead of the constructor's body, which makes the
  // change.
  struct WorkingFolder {
    std::filesystem::path before = std::filesystem::current_path();
    explicit WorkingFolder(const std::string& path) { std::filesystem::current_path(path); }
    ~WorkingFolder() { std::filesystem::current_path(before); }
  } workingFolder(dir.path());
  // Read back from the system, as the temporary folder's own path may run through a link that the
  // working folder's path has resolved.
  const std::string here = std::filesystem::current_path().string();
  struct Case {
    std::string typed;
    std::string confirmation;  // its first line
    std::string full;
  };
  for (const Case& c : {Case{"site/index.html", "Convert file", here + "/site/index.html"},
                        Case{"./site/index.html", "Convert file", here + "/site/index.html"},
                        Case{"site", "Convert folder", here + "/site"}}) {
    SCOPED_TRACE(c.typed);
    WriteFile(page, "\xE8\xE9");  // 232 lacks an entry: the question names the file
    window.path = c.typed;
    // Keeps the folder round to index.html; deep.htm would bring a box more than the three
    // expected.
    window.subfolders = 0;
    window.boxes.clear();
    window.Answer({Button::Yes, Button::Yes, Button::Ok});
    Run();
    ASSERT_EQ(window.boxes.size(), 3u);
    EXPECT_EQ(window.boxes[0].text, c.confirmation + "\r\n  " + c.full + "\r\n?");
    EXPECT_EQ(window.boxes[1].text, "Unknown character: 232\r\nFile: " + here +
                                        "/site/index.html\r\nPos: 1\r\nConvert anyway? (\"No\" "
                                        "skips file.)");
    EXPECT_EQ(IdOf(window.boxes[2]), MessageId::FileConverted);
    // 0xE8 is 232, which table A lacks, so Yes writes it as a hexadecimal character reference, and
    // 0xE9 still gets its entry. The position in the question counts from 1.
    EXPECT_EQ(ReadFile(page), "&#xE8;A-eacute");
  }
}

TEST_F(DoConvertTest, TableIsReloadedOnlyWhenTheSelectionDiffers) {
  window.path = page;
  window.Answer({Button::Yes, Button::Ok});
  Run();
  EXPECT_EQ(ReadFile(page), "A-eacute");

  // A change on disk is not seen while A stays selected.
  WriteFile(dir / "charset/A", "233\tA2\n");
  WriteFile(page, "\xE9");
  window.Answer({Button::Yes, Button::Ok});
  Run();
  EXPECT_EQ(ReadFile(page), "A-eacute");

  // B fails to load: nothing is asked, no file-system object is made, and A is read anew after.
  ASSERT_EQ(std::remove((dir / "charset/B").c_str()), 0);
  window.selectedIndex = 1;
  window.boxes.clear();
  window.Answer({Button::Ok});
  const int before = fileSystemsMade;
  Run();
  EXPECT_EQ(window.Ids(), (std::vector<MessageId>{MessageId::CharsetLoadFailed}));
  // With no name held, the next run finds A different from it and reads the file again, which is
  // how A2 gets in below.
  EXPECT_EQ(window.loadedCharset, "");
  EXPECT_EQ(fileSystemsMade, before);

  window.selectedIndex = 0;
  WriteFile(page, "\xE9");
  window.Answer({Button::Yes, Button::Ok});
  Run();
  EXPECT_EQ(ReadFile(page), "A2");
  EXPECT_EQ(window.loadedCharset, "A");
}

TEST_F(DoConvertTest, FileSystemFailureIsShownAndEndsTheRun) {
  window.path = page;
  window.backup = 0;
  // Deleting a file goes by its folder's rights, not its own, so the denial expected here doesn't
  // come from the system's delete but from a check of the file's mode.
  ASSERT_EQ(chmod(page.c_str(), 0444), 0);
  window.Answer({Button::Yes, Button::Ok});
  Run();
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_EQ(window.boxes[1].text,
            "Error converting file.\r\n" + page + "\r\n" +
                std::make_error_code(std::errc::permission_denied).message() +
                " (cannot delete index.html)\r\nindex.html.TMP holds the converted text.");
  EXPECT_EQ(window.boxes[1].icon, Icon::Exclamation);
  EXPECT_EQ(window.boxes[1].title, std::optional<std::string>("Veltorin"));
  EXPECT_EQ(ReadFile(page), "\xE9");
}

// A file the system lets no one replace or rename over (chattr +i), as long as this lives.
class ImmutableFlag {
 public:
  // `set_` stays false when the file can't be opened or its flags can't be read or changed, so the
  // test can skip. The flags are read first so that the others on the file are kept.
  explicit ImmutableFlag(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {
    int flags = 0;
    if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    set_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // Has to run before the temporary folder is removed, as an immutable file can't be deleted. A
  // local in the test goes before the fixture's `dir`, which gives that order.
  ~ImmutableFlag() {
    int flags = 0;
    if (set_ && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) close(fd_);
  }
  ImmutableFlag(const ImmutableFlag&) = delete;
  ImmutableFlag& operator=(const ImmutableFlag&) = delete;
  [[nodiscard]] bool set() const { return set_; }

 private:
  int fd_;
  bool set_ = false;
};

// An immutable file's failure names the file and the step by what it did to the file, never the
// scratch file the converted text was made in, and the files it left beside it.
TEST_F(DoConvertTest, ImmutableFileFailureNamesTheStepOnTheFile) {
  const ImmutableFlag immutable(page);
  if (!immutable.set()) GTEST_SKIP() << "no immutable files here (root on ext4 or the like)";
  window.path = page;
  window.Answer({Button::Yes, Button::Ok});
  Run();
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_EQ(window.boxes[1].text,
            "Error converting file.\r\n" + page + "\r\n" +
                std::make_error_code(std::errc::operation_not_permitted).message() +
                " (cannot replace index.html)\r\nindex.html.TMP holds the converted text.\r\n"
                "index.html.BAK holds the unconverted file.");
  EXPECT_EQ(ReadFile(page), "\xE9");
  EXPECT_EQ(ReadFile(page + ".TMP"), "A-eacute");
  EXPECT_EQ(ReadFile(page + ".BAK"), "\xE9");
}

// One failing step of a folder run: `arrange` lays out the files and gives the text they must lead
// to, and `fileSystem` makes the layer, which may be the one that refuses.
struct FailureBoxCase {
  const char* name;
  // Prepares the site; returns the box's text after the first line, with S for the site.
  std::function<std::string(const std::string& site)> arrange;
  const char* firstLine;
  std::function<std::unique_ptr<FileSystem>(const std::string& site)> fileSystem;
};
void PrintTo(const FailureBoxCase& c, std::ostream* os) {
  *os << c.name;
}

// `WithParamInterface` adds the parameter alone; `TestWithParam` would bring a second
// `testing::Test` beside the one in `DoConvertTest`.
class FailureBoxTest : public DoConvertTest, public testing::WithParamInterface<FailureBoxCase> {};

// Refuses to put anything in the place of a file of one name, as for an immutable file.
class ImmutableFile : public FileSystem {
 public:
  explicit ImmutableFile(std::string name) : name_(std::move(name)) {}
  // Compares the target's name without its folder, so putting f.html.TMP or f.html.BAK in place
  // isn't hindered. The error carries the path of `from`, yet the box has to name the target,
  // which the tests below check.
  void Replace(const Place& from, const Place& to) override {
    if (to.name == name_) {
      throw FsError(FsOp::Move, from.path(),
                    std::make_error_code(std::errc::operation_not_permitted));
    }
    FileSystem::Replace(from, to);
  }

 private:
  std::string name_;
};

// A folder run that fails names the file it was converting, the system's reason, the step by
// what it did to the user's files (never by a scratch file's name), the files it left beside the
// file, and that the rest was left; the files after it stay as they were.
TEST_P(FailureBoxTest, NamesTheFileTheReasonAndTheRest) {
  const std::string site = dir / "site";
  // After the failing step in the walk's order: sub-folders come after their folder's files.
  test::MakeFolder(site + "/zz");
  WriteFile(site + "/zz/z.html", "\xE9");
  const std::string rest = GetParam().arrange(site);
  window.path = site;
  // An answer left over does no harm, so the same three serve cases with fewer boxes. A fourth box
  // would fail the test.
  window.Answer({Button::Yes, Button::Ok, Button::Ok});
  DoConvert(window, [&] { return GetParam().fileSystem(site); });
  ASSERT_FALSE(window.boxes.empty());
  EXPECT_EQ(IdOf(window.boxes.back()), MessageId::ConversionFailed);
  EXPECT_EQ(window.boxes.back().text, std::string(GetParam().firstLine) + "\r\n" + rest +
                                          "\r\nThe remaining files were not converted.");
  EXPECT_EQ(window.boxes.back().text.find(".veltorin-scratch"), std::string::npos);
  EXPECT_EQ(ReadFile(site + "/zz/z.html"), "\xE9");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailureBoxTest,
    testing::Values(
        FailureBoxCase{"BackupNameTakenByAFolder",
                       [](const std::string& site) {
                         // The folder takes the backup's name, so the run stops with the converted
                         // text written and the page untouched; hence a line for .TMP and none for
                         // .BAK.
                         test::MakeFolder(site + "/f.html.BAK");
                         WriteFile(site + "/f.html", "\xE9");
                         return site + "/f.html\r\n" +
                                std::make_error_code(std::errc::file_exists).message() +
                                " (cannot create f.html.BAK)\r\n"
                                "f.html.TMP holds the converted text.";
                       },
                       "Error converting file.",
                       [](const std::string&) { return std::make_unique<FileSystem>(); }},
        FailureBoxCase{
            "FileCannotBeReplaced",
            [](const std::string& site) {
              WriteFile(site + "/f.html", "\xE9");
              return site + "/f.html\r\n" +
                     std::make_error_code(std::errc::operation_not_permitted).message() +
                     " (cannot replace f.html)\r\n"
                     "f.html.TMP holds the converted text.\r\n"
                     "f.html.BAK holds the unconverted file.";
            },
            "Error converting file.",
            [](const std::string&) { return std::make_unique<ImmutableFile>("f.html"); }},
        // The files beside the page a link leads to go by their full paths.
        FailureBoxCase{
            "PageALinkLeadsToCannotBeReplaced",
            [](const std::string& site) {
              test::MakeFolder(site + "/pages");
              WriteFile(site + "/pages/p.html", "\xE9");
              // The link's target is read from the link's own folder. The layer refuses p.html,
              // since the replacement acts on the page and not on the link, while the first path
              // in the box stays the link's.
              EXPECT_EQ(symlink("pages/p.html", (site + "/f.html").c_str()), 0);
              const std::string page = site + "/pages/p.html";
              return site + "/f.html\r\n" +
                     std::make_error_code(std::errc::operation_not_permitted).message() +
                     " (cannot replace " + page + ")\r\n" + page +
                     ".TMP holds the converted text.\r\n" + page +
                     ".BAK holds the unconverted file.";
            },
            "Error converting file.",
            [](const std::string&) { return std::make_unique<ImmutableFile>("p.html"); }},
        FailureBoxCase{"SubFolderCannotBeRead",
                       [](const std::string& site) {
                         return site + "/sub\r\n" +
                                std::make_error_code(std::errc::permission_denied).message();
                       },
                       "Error reading folder.",
                       [](const std::string& site) {
                         // The text for a folder ends with the reason, with no step after it. The
                         // layer compares full paths, so `sub` has to be given with its site.
                         return std::make_unique<test::UnreadableFolder<>>(site + "/sub");
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltorin
