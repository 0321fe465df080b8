#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>

#include "engine/convert_file.hpp"
#include "support/places.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::PlaceAt;

// The index in Outcome of what happened, for comparing outcomes by their kind.
template <typename What>
std::size_t Kind() {
  return Outcome(std::in_place_type<What>).index();
}
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// One step that makes text durable or touches an original.
struct Step {
  enum Kind { FlushAll, FlushText, FlushFolder, Link, Check, Replace } kind;
  std::string path;    // the scratch file (FlushText), the folder, or FILE
  std::string source;  // Replace: the scratch file
};

// The real file system, with a log of the steps that make text durable or touch an original,
// and a choice of whether the whole file system can be flushed at once and which of those
// flushes fails.
class RecordingFileSystem : public FileSystem {
 public:
  bool wholeFlush = true;
  int failWholeFlush = 0;  // the n-th whole flush fails; 0: none
  std::vector<Step> log;

  bool FlushFileSystem(const FileHandle& file, const std::string& path) override {
    if (!wholeFlush) return false;
    log.push_back({Step::FlushAll, {}, {}});
    if (--failWholeFlush == 0) {
      throw FsError(FsOp::Flush, path, std::make_error_code(std::errc::io_error));
    }
    // Whatever this file system is: the steps are what is tested here.
    static_cast<void>(FileSystem::FlushFileSystem(file, path));
    return true;
  }
  void Flush(const FileHandle& file, const std::string& path) override {
    log.push_back({Step::FlushText, path, {}});
    FileSystem::Flush(file, path);
  }
  void FlushFolder(const FolderRef& folder) override {
    log.push_back({Step::FlushFolder, folder->path(), {}});
    FileSystem::FlushFolder(folder);
  }
  bool Link(const Place& from, const Place& to) override {
    log.push_back({Step::Link, from.path(), {}});
    return FileSystem::Link(from, to);
  }
  void CheckDeletable(const Place& place) override {
    log.push_back({Step::Check, place.path(), {}});
    FileSystem::CheckDeletable(place);
  }
  void Replace(const Place& from, const Place& to) override {
    log.push_back({Step::Replace, to.path(), from.path()});
    FileSystem::Replace(from, to);
  }
};

// Answers the questions from a queue and counts them; a question with no answer queued fails
// the test.
class QueuedPrompter : public Prompter {
 public:
  QueuedPrompter(std::initializer_list<bool> answers = {}) : answers_(answers) {}
  bool ConvertAnyway(const UnknownByte& question) override {
    ++asked;
    if (answers_.empty()) {
      ADD_FAILURE() << "unexpected question about byte " << int{question.byte};
      return false;
    }
    const bool yes = answers_.front();
    answers_.pop_front();
    return yes;
  }
  int asked = 0;

 private:
  std::deque<bool> answers_;
};

// A folder of files for one batch: one to convert, one with nothing to convert, one answered
// No, a read-only one that cannot be replaced without a backup, a missing one, and one to
// convert in a sub-folder; with `many`, also enough small files to convert in another sub-folder
// for one flush of the whole file system to pay.
class BatchFixture {
 protected:
  void MakeBatch(bool wholeFlush, bool many = true) {
    ASSERT_TRUE(table.Add("233", "&eacute;"));
    test::MakeFolder(dir / "sub");
    WriteFile(dir / "a.html", "caf\xE9");
    WriteFile(dir / "b.html", "plain");
    WriteFile(dir / "c.html", "\xE9\xFF");
    WriteFile(dir / "d.html", "\xE9");
    ASSERT_EQ(chmod((dir / "d.html").c_str(), 0444), 0);
    WriteFile(dir / "sub/f.html", "\xE9t\xE9");
    const char* names[] = {"a.html", "b.html", "c.html", "d.html", "e.html", "sub/f.html"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
      files.push_back({PlaceAt(fs, dir / names[i]),
                       dir / names[i],
                       &table,
                       &prompters[i],
                       i == 3 ? &noBackup : &backup,
                       {}});
    }
    if (many) {
      test::MakeFolder(dir / "many");
      for (int i = 0; i < 16; ++i) {
        const std::string path = dir / ("many/p" + std::to_string(i) + ".html");
        WriteFile(path, "\xE9");
        files.push_back({PlaceAt(fs, path), path, &table, &yes, &backup, {}});
      }
    }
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
  [[nodiscard]] std::size_t KindOf(std::size_t i) const { return files[i].outcome.index(); }

  TempDir dir;
  EntityTable table;
  FixedOptions backup{true, false, ""};
  FixedOptions noBackup{false, false, ""};
  QueuedPrompter prompters[6] = {{}, {}, {false}, {}, {}, {}};
  struct : Prompter {
    bool ConvertAnyway(const UnknownByte&) override { return true; }
  } yes;
  std::vector<BatchFile> files;
  RecordingFileSystem fs;
};

// The rules of a batch: no original is touched (linked, checked or replaced) before its own
// converted text is on the disk, and every rename is flushed before the batch ends.
void ExpectDurableOrder(const std::vector<Step>& log) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].kind != Step::Replace) continue;
    const auto before = log.begin() + static_cast<std::ptrdiff_t>(i);
    const auto textFlushed = std::find_if(log.begin(), before, [&](const Step& step) {
      return step.kind == Step::FlushAll ||
             (step.kind == Step::FlushText && step.path == log[i].source);
    });
    EXPECT_NE(textFlushed, before) << "replaced before its text was flushed: " << log[i].path;
    const bool renameFlushed = std::any_of(before + 1, log.end(), [&](const Step& step) {
      return step.kind == Step::FlushAll ||
             (step.kind == Step::FlushFolder && step.path == FolderOf(log[i].path));
    });
    EXPECT_TRUE(renameFlushed) << "rename never flushed: " << log[i].path;
  }
  // Links and checks of an original come after the flush of its text as well.
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].kind != Step::Link && log[i].kind != Step::Check) continue;
    const auto before = log.begin() + static_cast<std::ptrdiff_t>(i);
    EXPECT_TRUE(std::any_of(log.begin(), before,
                            [](const Step& step) {
                              return step.kind == Step::FlushAll || step.kind == Step::FlushText;
                            }))
        << "original touched before any text was flushed: " << log[i].path;
  }
}

struct FlushCase {
  const char* name;
  bool wholeFlush;  // the file system can be flushed whole
  bool many;        // with enough small files for that to pay
  int wholeFlushes;
};

class ConvertBatchTest : public BatchFixture, public testing::TestWithParam<FlushCase> {};

TEST_P(ConvertBatchTest, EachFileEndsAsOnItsOwn) {
  MakeBatch(GetParam().wholeFlush, GetParam().many);
  ConvertBatch(fs, files);

  EXPECT_EQ(ReadFile(dir / "a.html"), "caf&eacute;");
  EXPECT_EQ(ReadFile(dir / "a.html.BAK"), "caf\xE9");
  EXPECT_EQ(ReadFile(dir / "b.html"), "plain");
  EXPECT_EQ(ReadFile(dir / "c.html"), "\xE9\xFF");
  EXPECT_EQ(ReadFile(dir / "d.html"), "\xE9");
  EXPECT_EQ(ReadFile(dir / "d.html.TMP"), "&eacute;");
  EXPECT_EQ(ReadFile(dir / "sub/f.html"), "&eacute;t&eacute;");
  EXPECT_FALSE(test::Exists(dir / "b.html.BAK") || test::Exists(dir / "c.html.BAK"));
  EXPECT_TRUE(LeftOver().empty());

  EXPECT_EQ(KindOf(0), Kind<Converted>());
  EXPECT_EQ(KindOf(1), Kind<NothingFound>());
  EXPECT_EQ(KindOf(2), Kind<Declined>());
  EXPECT_EQ(std::get<Declined>(files[2].outcome).byte, 255);
  EXPECT_EQ(std::get<Declined>(files[2].outcome).position, 9u);
  EXPECT_EQ(prompters[2].asked, 1);
  EXPECT_EQ(KindOf(3), Kind<Failed>());
  EXPECT_EQ(KindOf(4), Kind<Failed>());
  EXPECT_EQ(KindOf(5), Kind<Converted>());
  EXPECT_EQ(BytesIn(files[0].outcome), 4u);
  EXPECT_EQ(std::get<Converted>(files[0].outcome).bytesOut, 11u);

  for (std::size_t i = 6; i < files.size(); ++i) {
    EXPECT_EQ(KindOf(i), Kind<Converted>());
    EXPECT_EQ(ReadFile(files[i].path), "&eacute;");
  }

  ExpectDurableOrder(fs.log);
  // A whole flush, where it pays, serves the texts and the renames of the batch at once; else
  // only what the batch wrote is flushed.
  EXPECT_EQ(std::count_if(fs.log.begin(), fs.log.end(),
                          [](const Step& step) { return step.kind == Step::FlushAll; }),
            GetParam().wholeFlushes);
}

INSTANTIATE_TEST_SUITE_P(Flush, ConvertBatchTest,
                         testing::Values(FlushCase{"Whole", true, true, 2},
                                         FlushCase{"FileByFile", false, true, 0},
                                         FlushCase{"FewFiles", true, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// When the flush of the texts fails, no file is put in place; when the flush of the renames
// fails, the files were replaced and count as converted, with the failure kept. The others end
// as before.
class ConvertBatchFlushFailure : public BatchFixture, public testing::TestWithParam<int> {};

TEST_P(ConvertBatchFlushFailure, FailsEveryFileNotYetInPlace) {
  MakeBatch(true);
  fs.failWholeFlush = GetParam();
  ConvertBatch(fs, files);

  const bool renamed = GetParam() == 2;
  EXPECT_EQ(ReadFile(dir / "a.html"), renamed ? "caf&eacute;" : "caf\xE9");
  EXPECT_EQ(ReadFile(dir / "sub/f.html"), renamed ? "&eacute;t&eacute;" : "\xE9t\xE9");
  EXPECT_EQ(test::Exists(dir / "a.html.BAK"), renamed);
  EXPECT_EQ(ReadFile(dir / "d.html"), "\xE9");
  EXPECT_EQ(test::Exists(dir / "d.html.TMP"), renamed);
  EXPECT_TRUE(LeftOver().empty());
  for (std::size_t i : {3u, 4u}) EXPECT_EQ(KindOf(i), Kind<Failed>()) << i;
  for (std::size_t i : {0u, 5u}) {
    EXPECT_EQ(KindOf(i), renamed ? Kind<Converted>() : Kind<Failed>()) << i;
    const auto* converted = std::get_if<Converted>(&files[i].outcome);
    EXPECT_EQ(converted != nullptr && converted->flushFailure.has_value(), renamed) << i;
  }
  EXPECT_EQ(KindOf(1), Kind<NothingFound>());
  EXPECT_EQ(KindOf(2), Kind<Declined>());
}

INSTANTIATE_TEST_SUITE_P(Step, ConvertBatchFlushFailure, testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "Texts" : "Renames"; });

// Picks its table (or none) from what it is shown of the file, and keeps what that was.
class RecordingChooser : public TableChooser {
 public:
  RecordingChooser(std::size_t headBytes, const EntityTable* table)
      : headBytes_(headBytes), table_(table) {}
  [[nodiscard]] std::size_t HeadBytes() const override { return headBytes_; }
  [[nodiscard]] const EntityTable* Choose(std::string_view head) override {
    seen.emplace_back(head);
    return table_;
  }
  std::vector<std::string> seen;

 private:
  std::size_t headBytes_;
  const EntityTable* table_;
};

struct ChooserCase {
  const char* name;
  std::size_t fileBytes;
  std::size_t headBytes;
};

class ConvertBatchChooser : public BatchFixture, public testing::TestWithParam<ChooserCase> {};

// The chooser is shown the start of the file once, in the same read that converts it, and its
// table converts the whole file; with no table the file stays as it is.
TEST_P(ConvertBatchChooser, ConvertsWithTheTableChosenFromTheStart) {
  const ChooserCase& c = GetParam();
  ASSERT_TRUE(table.Add("233", "&eacute;"));
  std::string text;
  std::string expected;
  for (std::size_t i = 0; text.size() < c.fileBytes; ++i) {
    text += i % 7 == 0 ? "\xE9" : "ab";
    expected += i % 7 == 0 ? "&eacute;" : "ab";
  }
  WriteFile(dir / "chosen.html", text);
  WriteFile(dir / "left.html", text);
  RecordingChooser chooser(c.headBytes, &table);
  RecordingChooser none(c.headBytes, nullptr);
  files.push_back({PlaceAt(fs, dir / "chosen.html"),
                   dir / "chosen.html",
                   nullptr,
                   &yes,
                   &backup,
                   {},
                   &chooser});
  files.push_back(
      {PlaceAt(fs, dir / "left.html"), dir / "left.html", nullptr, &yes, &backup, {}, &none});
  ConvertBatch(fs, files);

  const std::string head = text.substr(0, c.headBytes);
  ASSERT_EQ(chooser.seen.size(), 1u);
  EXPECT_EQ(chooser.seen[0], head);
  EXPECT_EQ(KindOf(0), text.empty() ? Kind<NothingFound>() : Kind<Converted>());
  EXPECT_EQ(BytesIn(files[0].outcome), text.size());
  EXPECT_EQ(ReadFile(dir / "chosen.html"), expected);

  ASSERT_EQ(none.seen.size(), 1u);
  EXPECT_EQ(none.seen[0], head);
  EXPECT_EQ(KindOf(1), Kind<NotChosen>());
  EXPECT_EQ(BytesIn(files[1].outcome), head.size());
  EXPECT_EQ(ReadFile(dir / "left.html"), text);
  EXPECT_FALSE(test::Exists(dir / "left.html.BAK"));
  EXPECT_TRUE(LeftOver().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConvertBatchChooser,
                         testing::Values(ChooserCase{"whole_file_in_the_head", 3000, 1 << 20},
                                         ChooserCase{"head_shorter_than_a_block", 300000, 1000},
                                         ChooserCase{"head_longer_than_a_block", 300000, 200000},
                                         ChooserCase{"empty_file", 0, 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltorin
