#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "engine/converter.hpp"
#include "support/scripted_window.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::ReadFile;
using test::ScriptedWindow;
using test::TempDir;
using test::WriteFile;

// The real file system, with a log of the steps that make text durable or touch an original,
// and a choice of whether the whole file system can be flushed at once and which of those
// flushes fails.
class RecordingFileSystem : public FileSystem {
 public:
  bool wholeFlush = true;
  int failWholeFlush = 0;  // the n-th whole flush fails; 0: none
  std::vector<std::string> log;

  bool FlushFileSystem(const FileHandle& file, const std::string& path) override {
    if (!wholeFlush) return false;
    log.push_back("flush all");
    if (--failWholeFlush == 0) {
      throw FsError("flush", path, std::make_error_code(std::errc::io_error));
    }
    // Whatever this file system is: the steps are what is tested here.
    static_cast<void>(FileSystem::FlushFileSystem(file, path));
    return true;
  }
  void Flush(const FileHandle& file, const std::string& path) override {
    log.push_back("flush " + NameOf(path).substr(0, 17));  // the scratch file's common part
    FileSystem::Flush(file, path);
  }
  void FlushFolder(const std::string& folder) override {
    log.push_back("flush folder " + NameOf(folder));
    FileSystem::FlushFolder(folder);
  }
  bool Link(const std::string& from, const std::string& to) override {
    log.push_back("link " + NameOf(from));
    return FileSystem::Link(from, to);
  }
  void CheckDeletable(const std::string& path) override {
    log.push_back("check " + NameOf(path));
    FileSystem::CheckDeletable(path);
  }
  void Replace(const std::string& from, const std::string& to) override {
    log.push_back("replace " + NameOf(to));
    FileSystem::Replace(from, to);
  }
};

// A folder of files for one batch, each with its own window: one to convert, one with nothing
// to convert, one answered No, a read-only one that cannot be replaced without a backup, a
// missing one, and one to convert in a sub-folder.
class BatchFixture {
 protected:
  void MakeBatch(bool wholeFlush) {
    test::MakeFolder(dir / "sub");
    WriteFile(dir / "a.html", "caf\xE9");
    WriteFile(dir / "b.html", "plain");
    WriteFile(dir / "c.html", "\xE9\xFF");
    WriteFile(dir / "d.html", "\xE9");
    ASSERT_EQ(chmod((dir / "d.html").c_str(), 0444), 0);
    WriteFile(dir / "sub/f.html", "\xE9t\xE9");
    for (const char* name : {"a.html", "b.html", "c.html", "d.html", "e.html", "sub/f.html"}) {
      auto window = std::make_unique<ScriptedWindow>();
      EXPECT_TRUE(window->entities.Add("233", "&eacute;"));
      files.push_back({dir / name, window.get(), nullptr});
      windows.push_back(std::move(window));
    }
    windows[0]->Answer({Button::Ok});
    windows[1]->Answer({Button::Ok});
    windows[2]->Answer({Button::No, Button::Ok});
    windows[3]->backup = 0;
    windows[5]->Answer({Button::Ok});
    fs.wholeFlush = wholeFlush;
  }
  [[nodiscard]] std::vector<std::string> LeftOver() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".veltorin-scratch") == 0) names.push_back(name);
    }
    return names;
  }

  TempDir dir;
  std::vector<std::unique_ptr<ScriptedWindow>> windows;
  std::vector<FileToConvert> files;
  RecordingFileSystem fs;
};

class ConvertFilesTest : public BatchFixture, public testing::TestWithParam<bool> {};

TEST_P(ConvertFilesTest, EachFileEndsAsOnItsOwn) {
  MakeBatch(GetParam());
  ConvertFiles(files, fs);

  EXPECT_EQ(ReadFile(dir / "a.html"), "caf&eacute;");
  EXPECT_EQ(ReadFile(dir / "a.html.BAK"), "caf\xE9");
  EXPECT_EQ(ReadFile(dir / "b.html"), "plain");
  EXPECT_EQ(ReadFile(dir / "c.html"), "\xE9\xFF");
  EXPECT_EQ(ReadFile(dir / "d.html"), "\xE9");
  EXPECT_EQ(ReadFile(dir / "d.html.TMP"), "&eacute;");
  EXPECT_EQ(ReadFile(dir / "sub/f.html"), "&eacute;t&eacute;");
  EXPECT_FALSE(test::Exists(dir / "b.html.BAK") || test::Exists(dir / "c.html.BAK"));
  EXPECT_TRUE(LeftOver().empty());

  EXPECT_EQ(windows[0]->Ids(), std::vector<MessageId>{MessageId::FileConverted});
  EXPECT_EQ(windows[1]->Ids(), std::vector<MessageId>{MessageId::NothingToConvert});
  EXPECT_EQ(windows[2]->Ids(),
            (std::vector<MessageId>{MessageId::UnknownCharacter, MessageId::NothingToConvert}));
  EXPECT_TRUE(windows[3]->boxes.empty());
  EXPECT_TRUE(windows[4]->boxes.empty());
  EXPECT_EQ(windows[5]->Ids(), std::vector<MessageId>{MessageId::FileConverted});
  for (std::size_t i : {0u, 1u, 2u, 5u}) EXPECT_FALSE(files[i].failure) << files[i].path;
  for (std::size_t i : {3u, 4u}) EXPECT_TRUE(files[i].failure) << files[i].path;

  // The texts reach the disk before any original is touched, the renames before the end.
  const std::vector<std::string> expected =
      GetParam() ? std::vector<std::string>{"flush all",    "link a.html", "replace a.html",
                                            "check d.html", "link f.html", "replace f.html",
                                            "flush all"}
                 : std::vector<std::string>{"flush .veltorin-scratch",
                                            "link a.html",
                                            "replace a.html",
                                            "flush .veltorin-scratch",
                                            "check d.html",
                                            "flush .veltorin-scratch",
                                            "link f.html",
                                            "replace f.html",
                                            "flush folder " + NameOf(dir.path()),
                                            "flush folder sub"};
  EXPECT_EQ(fs.log, expected);
}

INSTANTIATE_TEST_SUITE_P(Flush, ConvertFilesTest, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Whole" : "FileByFile"; });

// When the flush of the texts fails, no file is put in place; when the flush of the renames
// fails, the files are converted but none is reported so. The others end as before.
class ConvertFilesFlushFailure : public BatchFixture, public testing::TestWithParam<int> {};

TEST_P(ConvertFilesFlushFailure, FailsEveryFileToPutInPlace) {
  MakeBatch(true);
  fs.failWholeFlush = GetParam();
  windows[0]->answers.clear();
  windows[5]->answers.clear();
  ConvertFiles(files, fs);

  const bool renamed = GetParam() == 2;
  EXPECT_EQ(ReadFile(dir / "a.html"), renamed ? "caf&eacute;" : "caf\xE9");
  EXPECT_EQ(ReadFile(dir / "sub/f.html"), renamed ? "&eacute;t&eacute;" : "\xE9t\xE9");
  EXPECT_EQ(test::Exists(dir / "a.html.BAK"), renamed);
  EXPECT_EQ(ReadFile(dir / "d.html"), "\xE9");
  EXPECT_EQ(test::Exists(dir / "d.html.TMP"), renamed);
  EXPECT_TRUE(LeftOver().empty());
  for (std::size_t i : {0u, 3u, 4u, 5u}) EXPECT_TRUE(files[i].failure) << files[i].path;
  for (std::size_t i : {1u, 2u}) EXPECT_FALSE(files[i].failure) << files[i].path;
  EXPECT_TRUE(windows[0]->boxes.empty());
  EXPECT_TRUE(windows[5]->boxes.empty());
  EXPECT_EQ(windows[1]->Ids(), std::vector<MessageId>{MessageId::NothingToConvert});
}

INSTANTIATE_TEST_SUITE_P(Step, ConvertFilesFlushFailure, testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "Texts" : "Renames"; });

}  // namespace
}  // namespace veltorin
