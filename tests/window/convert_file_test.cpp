/*
 * Checks a conversion that replaces the bytes from 0x80 up in a file with text from an entity
 * table, asks about bytes the table lacks, and puts the result in the file's place, with the
 * original kept as FILE.BAK unless backup is off. Tests script the button answers first, call
 * ConvertFile, then compare the recorded boxes and the folder's contents with the expected ones.
 * Model restates the rules in their simplest form and serves as the reference for random input.
 * FailingFileSystem and small local subclasses of FileSystem override single steps, so a test can
 * make one of them fail or behave unusually.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string_view>
#include <thread>

#include "engine/convert_file.hpp"
#include "support/message_ids.hpp"
#include "support/places.hpp"
#include "support/scripted_window.hpp"
#include "support/temp_dir.hpp"
#include "window/procedures.hpp"

namespace veltorin {
namespace {

using test::IdOf;
using test::MessageId;

using test::ReadFile;
using test::ScriptedWindow;
using test::TempDir;
using test::WriteFile;

// The rules, one byte at a time: what the converted text is, which questions come at which
// position, and whether the file is skipped.
struct ModelResult {
  std::string output;
  std::vector<std::pair<int, unsigned long long>> questions;  // byte, position
  // Set by any byte from 0x80 up, even one that the table maps to nothing, so a file can count as
  // converted although its output only got shorter.
  bool found = false;
  // Set when a question is answered No. The output then stops short of that byte and is not what
  // the file should hold.
  bool skip = false;
};

// Walks the input once and calls answerYes only for a byte without a table entry, in input order.
// The caller can therefore replay the same sequence of answers to the real conversion and expect
// the same questions.
ModelResult Model(const std::string& input, const EntityTable& table,
                  const std::function<bool()>& answerYes) {
  ModelResult r;
  for (char c : input) {
    // Plain char may be signed, in which case 0xE9 would be negative and pass the test below as
    // ASCII.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      r.output += c;
      continue;
    }
    r.found = true;
    // Table keys are the byte's value in decimal: 0xE9 is looked up as "233".
    const std::string key = std::to_string(b);
    if (table.Exists(key)) {
      r.output += table.Item(key);
      continue;
    }
    // The position is counted from 1 in the converted text, not in the input. With nine characters
    // already in the output the question says 10, however many input bytes those came from.
    r.questions.emplace_back(b, r.output.size() + 1);
    if (!answerYes()) {
      r.skip = true;
      // Nothing after a No is looked at, so later unknown bytes raise no further questions.
      break;
    }
    // The reference takes six characters, such as "&#xE4;", and the terminating null makes seven.
    char hex[8];
    std::snprintf(hex, sizeof hex, "&#x%02X;", b);
    r.output += hex;
  }
  return r;
}

// Builds the exact text expected in the question box, line breaks included. The byte appears in
// decimal, so 0xE4 is shown as 228.
std::string Question(int byte, const std::string& path, unsigned long long pos) {
  return "Unknown character: " + std::to_string(byte) + "\r\nFile: " + path +
         "\r\nPos: " + std::to_string(pos) + "\r\nConvert anyway? (\"No\" skips file.)";
}

class ConvertFileTest : public testing::Test {
 protected:
  void SetUp() override {
    file = dir / "page.html";
    ASSERT_TRUE(window.entities.Add("233", "&eacute;"));
    ASSERT_TRUE(window.entities.Add("128", "&euro;"));
    // An empty replacement is still an entry: the byte is dropped without a question, unlike a
    // byte that has no entry.
    ASSERT_TRUE(window.entities.Add("150", ""));
    ASSERT_TRUE(window.entities.Add("138", "&Scaron;"));
  }
  // The folder's names, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives no particular order, so the names are sorted before they are
    // compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  void Convert() { ConvertFile(window, fs, file); }

  TempDir dir;
  std::string file;
  ScriptedWindow window;
  FileSystem fs;
};

TEST_F(ConvertFileTest, ReplacesHighBytesAndKeepsTheRest) {
  // The explicit length of 16 keeps the embedded null byte, at which a plain literal would end.
  // The sample also has a carriage return, a tab and 0x96, whose replacement is empty.
  const std::string original = std::string("caf\xE9 \x80 5\r\n\t\0x\x96y\n", 16);
  WriteFile(file, original);
  window.Answer({Button::Ok});
  Convert();
  // Sixteen bytes become 27: 0xE9 grows from one to eight, 0x80 from one to six, and 0x96
  // disappears, which gives 16 + 7 + 5 - 1.
  EXPECT_EQ(ReadFile(file), std::string("caf&eacute; &euro; 5\r\n\t\0xy\n", 27));
  EXPECT_EQ(ReadFile(file + ".BAK"), original);
  EXPECT_EQ(Names(), (std::vector<std::string>{"page.html", "page.html.BAK"}));
  // A fatal check, because the lines after it index the first box.
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, "File converted successfully.");
  EXPECT_EQ(window.boxes[0].title, std::nullopt);
  EXPECT_EQ(window.boxes[0].icon, Icon::None);
  EXPECT_EQ(window.boxes[0].buttons, Buttons::Ok);

  // Converted text holds no high byte any more.
  window.Answer({Button::Ok});
  Convert();
  EXPECT_EQ(window.boxes.back().text, "No character to convert found.");
}

TEST_F(ConvertFileTest, NothingToConvertTouchesNothing) {
  // Covers the empty file and one of plain ASCII that ends in a null byte, which must count as an
  // ordinary character.
  for (const std::string& content : {std::string(), std::string("plain ascii\r\n\0", 14)}) {
    WriteFile(file, content);
    // An existing backup shows that a conversion with nothing to do leaves FILE.BAK alone too,
    // instead of replacing it with an identical copy of the file.
    WriteFile(file + ".BAK", "old backup");
    window.Answer({Button::Ok});
    Convert();
    EXPECT_EQ(window.boxes.back().text, "No character to convert found.");
    EXPECT_EQ(window.boxes.back().title, std::nullopt);
    EXPECT_EQ(ReadFile(file), content);
    EXPECT_EQ(ReadFile(file + ".BAK"), "old backup");
    EXPECT_EQ(Names(), (std::vector<std::string>{"page.html", "page.html.BAK"}));
  }
}

TEST_F(ConvertFileTest, QuestionShowsThePositionInTheConvertedText) {
  // One plain byte, one byte replaced by eight characters, then a byte the table lacks.
  WriteFile(file, "a\xE9\xE4z\xE4");
  window.Answer({Button::Yes, Button::Yes, Button::Ok});
  Convert();
  ASSERT_EQ(window.boxes.size(), 3u);
  // The plain byte gives one character and 0xE9 gives eight, so the first 0xE4 would start at 10,
  // although it is the third byte of the input.
  EXPECT_EQ(window.boxes[0].text, Question(228, file, 10));
  EXPECT_EQ(window.boxes[0].buttons, Buttons::YesNo);
  EXPECT_EQ(window.boxes[0].defaultButton, Button::No);
  EXPECT_EQ(window.boxes[0].icon, Icon::None);
  EXPECT_EQ(window.boxes[0].title, std::optional<std::string>("Veltorin"));
  // The first 0xE4 became the six characters "&#xE4;", which fill positions 10 to 15. The z takes
  // 16, so the second question says 17.
  EXPECT_EQ(window.boxes[1].text, Question(228, file, 17));
  EXPECT_EQ(ReadFile(file), "a&eacute;&#xE4;z&#xE4;");
}

// A No discards the work already agreed to. The first question is at 1; its six-character
// reference and the six characters of " then " put the second at 13. The 0xE9 at the end has an
// entry, yet the closing box still reports that nothing was found.
TEST_F(ConvertFileTest, NoAfterYesWritesNothing) {
  WriteFile(file, "\x81 then \x82 and more \xE9");
  window.Answer({Button::Yes, Button::No, Button::Ok});
  Convert();
  EXPECT_EQ(window.Texts(),
            (std::vector<std::string>{Question(129, file, 1), Question(130, file, 13),
                                      "No character to convert found."}));
  EXPECT_EQ(ReadFile(file), "\x81 then \x82 and more \xE9");
  EXPECT_EQ(Names(), (std::vector<std::string>{"page.html"}));
}

TEST_F(ConvertFileTest, BackupOffLeavesOnlyTheConvertedFile) {
  WriteFile(file, "\xE9");
  WriteFile(file + ".BAK", "older backup");
  // A leftover FILE.TMP must neither stop the conversion nor survive it, as the list of names at
  // the end shows.
  WriteFile(file + ".TMP", "stale temporary");
  // With backup off an existing FILE.BAK is neither deleted nor refreshed, so it keeps its older
  // text.
  window.backup = 0;
  window.Answer({Button::Ok});
  Convert();
  EXPECT_EQ(ReadFile(file), "&eacute;");
  EXPECT_EQ(ReadFile(file + ".BAK"), "older backup");
  EXPECT_EQ(Names(), (std::vector<std::string>{"page.html", "page.html.BAK"}));
}

TEST_F(ConvertFileTest, BackupReplacesAnOlderBackup) {
  WriteFile(file, "\xE9");
  WriteFile(file + ".BAK", "older backup");
  window.Answer({Button::Ok});
  Convert();
  EXPECT_EQ(ReadFile(file + ".BAK"), "\xE9");
}

TEST_F(ConvertFileTest, KeepsPermissionBits) {
  // Each mode lets the owner read and write, so the next round can rewrite the same file.
  for (mode_t mode : {0600, 0755, 0640}) {
    WriteFile(file, "\xE9");
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    window.Answer({Button::Ok});
    Convert();
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permission bits along with
    // set-user-ID, set-group-ID and sticky.
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
}

TEST_F(ConvertFileTest, PlantedTempLinkIsReplacedNotWrittenThrough) {
  const std::string victim = dir / "victim";
  WriteFile(victim, "must stay");
  // Opening FILE.TMP for writing would follow this link and overwrite the victim. The name itself
  // has to be replaced, which leaves the link's target as it was.
  ASSERT_EQ(symlink(victim.c_str(), (file + ".TMP").c_str()), 0);
  WriteFile(file, "\xE9");
  window.Answer({Button::Ok});
  Convert();
  EXPECT_EQ(ReadFile(victim), "must stay");
  EXPECT_EQ(ReadFile(file), "&eacute;");
  EXPECT_FALSE(test::Exists(file + ".TMP"));
}

// Large files go through in blocks; the result must be the same as the byte-by-byte rules, also
// where a replacement or a question falls on a block boundary.
TEST_F(ConvertFileTest, MatchesTheByteByByteRulesOnRandomInput) {
  // A fixed seed gives the same table and the same inputs on every run, so a mismatch can be
  // reproduced.
  std::mt19937 random(20261222);
  EntityTable& table = window.entities;
  table.RemoveAll();
  for (int code = 128; code < 256; ++code) {
    if (random() % 8 == 0) continue;  // some bytes lack an entry
    // Replacements are zero to eight characters long, so the output may shrink as well as grow,
    // and positions in it drift away from those in the input.
    ASSERT_TRUE(table.Add(std::to_string(code), std::string(random() % 9, 'x')));
  }
  for (std::size_t size :
       {std::size_t{1}, std::size_t{4095}, std::size_t{(1 << 20) + 3}, std::size_t{3 << 20}}) {
    for (int density : {0, 1, 50}) {  // percent of high bytes
      SCOPED_TRACE(testing::Message() << "size " << size << " density " << density);
      std::string input(size, '\0');
      for (auto& c : input) {
        // The first draw decides between high and low, the second picks the value. Density 0 gives
        // pure ASCII, which covers the outcome where nothing is found at every size.
        c = static_cast<char>(static_cast<int>(random() % 100) < density ? 128 + random() % 128
                                                                         : random() % 128);
      }
      WriteFile(file, input);
      // A backup left by an earlier round would upset the check below that FILE.BAK exists only
      // when the file was written.
      std::remove((file + ".BAK").c_str());
      int answered = 0;
      // Every 50th answer is No, so an input with at least 50 unknown bytes is skipped and one
      // with fewer is converted.
      const auto yesMostly = [&answered] { return ++answered % 50 != 0; };
      ModelResult expected = Model(input, table, yesMostly);

      window.boxes.clear();
      // The counter starts again so that the scripted buttons repeat the answers Model received.
      // Without the reset the No would fall on a different question.
      answered = 0;
      for (std::size_t q = 0; q < expected.questions.size(); ++q) {
        window.Answer({yesMostly() ? Button::Yes : Button::No});
      }
      window.Answer({Button::Ok});
      Convert();
      // One box for each question plus the closing box. The check is fatal because the loop below
      // indexes the boxes.
      ASSERT_EQ(window.boxes.size(), expected.questions.size() + 1);
      for (std::size_t q = 0; q < expected.questions.size(); ++q) {
        EXPECT_EQ(window.boxes[q].text,
                  Question(expected.questions[q].first, file, expected.questions[q].second));
      }
      const bool written = expected.found && !expected.skip;
      // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both strings on a mismatch, and
      // these can be megabytes long.
      EXPECT_TRUE(ReadFile(file) == (written ? expected.output : input));
      EXPECT_EQ(test::Exists(file + ".BAK"), written);
      EXPECT_EQ(IdOf(window.boxes.back()),
                written ? MessageId::FileConverted : MessageId::NothingToConvert);
    }
  }
}

// A file system that fails one chosen step, the way a full disk or a locked file would.
class FailingFileSystem : public FileSystem {
 public:
  // The step: "read", "write", "create", "flush", "move", "link" or "replace".
  std::string failOp;
  // Counted down by calls of the chosen step only; calls of other steps leave it alone.
  std::size_t failOnCall = 1;  // fail the n-th call of that step

  // Here as in the other overrides, the check comes before the call to the base class, so a step
  // that fails has had no effect on the disk.
  std::size_t Read(const FileHandle& f, const std::string& p, char* b, std::size_t s) override {
    Maybe("read", p);
    return FileSystem::Read(f, p, b, s);
  }
  void Write(const FileHandle& f, const std::string& p, const char* d, std::size_t s) override {
    Maybe("write", p);
    FileSystem::Write(f, p, d, s);
  }
  ScratchFile CreateScratch(const FolderRef& folder, mode_t mode) override {
    Maybe("create", folder->path(), FsOp::Create);
    return FileSystem::CreateScratch(folder, mode);
  }
  void Flush(const FileHandle& f, const std::string& p) override {
    Maybe("flush", p);
    FileSystem::Flush(f, p);
  }
  void Move(const Place& from, const Place& to) override {
    Maybe("move", from.path());
    FileSystem::Move(from, to);
  }
  bool Link(const Place& from, const Place& to) override {
    Maybe("link", from.path());
    return FileSystem::Link(from, to);
  }
  void Replace(const Place& from, const Place& to) override {
    Maybe("replace", from.path());
    FileSystem::Replace(from, to);
  }

 private:
  // Throws when the countdown reaches zero. With failOnCall at 3, two matching calls go through
  // and the third throws. After that the unsigned counter wraps round to a huge value, so later
  // calls succeed again. Except for "read" and "create", the error carries FsOp::Write, whichever
  // step failed.
  void Maybe(const char* step, const std::string& path, FsOp op = FsOp::Write) {
    if (failOp != step || --failOnCall != 0) return;
    if (failOp == "read")
      throw FsError(FsOp::Read, path, std::make_error_code(std::errc::io_error));
    throw FsError(op, path, std::make_error_code(std::errc::no_space_on_device));
  }
};

struct FailureCase {
  // Becomes the last part of the test's name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  const char* name;
  // Runs when FILE, an older FILE.BAK and the table entry are in place and before the conversion
  // starts, so it can change permissions, add obstacles, switch backup off or choose the step to
  // fail.
  std::function<void(const TempDir&, const std::string&, ScriptedWindow&, FailingFileSystem&)>
      arrange;
  bool tempComplete;  // FILE.TMP holds the converted text afterwards
  FileStep step;      // the step the failure names
  bool backupLeft;    // FILE.BAK is the unconverted file, made by this conversion
};

class ConvertFileFailure : public testing::TestWithParam<FailureCase> {};

// After any failure FILE holds its original bytes, FILE.BAK is as before or the original, and
// no scratch file is left; the failure names its step by what it did to the user's files, and
// says which of FILE.TMP and FILE.BAK it left.
TEST_P(ConvertFileFailure, LeavesTheFileUnchanged) {
  TempDir dir;
  const std::string file = dir / "page.html";
  // 0xE9 has an entry and 0x81 has none, so each case asks exactly one question, which is answered
  // Yes below.
  const std::string original = std::string(3000, 'a') + "\xE9 and \x81";
  WriteFile(file, original);
  WriteFile(file + ".BAK", "older backup");
  ScriptedWindow window;
  ASSERT_TRUE(window.entities.Add("233", "&eacute;"));
  FailingFileSystem fs;
  GetParam().arrange(dir, file, window, fs);
  window.Answer({Button::Yes});

  try {
    ConvertFile(window, fs, file);
    // Reached only if ConvertFile returns normally, which would otherwise pass unnoticed.
    ADD_FAILURE() << "no failure";
  } catch (const ConversionFailure& failure) {
    EXPECT_EQ(failure.failed().step, GetParam().step);
    EXPECT_EQ(failure.failed().tempLeft, GetParam().tempComplete);
    EXPECT_EQ(failure.failed().backupLeft, GetParam().backupLeft);
    EXPECT_EQ(failure.target(), file);
    EXPECT_EQ(failure.failed().error.file, file);
  }
  EXPECT_EQ(ReadFile(file), original);
  // When no new backup was made, a missing FILE.BAK is accepted as well as the older one, because
  // the old backup may be gone by the time a later step fails.
  if (GetParam().backupLeft) {
    EXPECT_EQ(ReadFile(file + ".BAK"), original);
  } else if (test::Exists(file + ".BAK")) {
    EXPECT_EQ(ReadFile(file + ".BAK"), "older backup");
  }
  // In one case FILE.TMP is a folder made by the test itself, which must not be taken for
  // converted text left behind.
  EXPECT_EQ(test::Exists(file + ".TMP") && !std::filesystem::is_directory(file + ".TMP"),
            GetParam().tempComplete);
  if (GetParam().tempComplete) {
    EXPECT_EQ(ReadFile(file + ".TMP"), std::string(3000, 'a') + "&eacute; and &#x81;");
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // Searching backwards from position 0 can only match at the start of the name, so npos means
    // that the name lacks this prefix.
    EXPECT_EQ(entry.path().filename().string().rfind(".veltorin-scratch", 0), std::string::npos)
        << entry.path();
  }
  EXPECT_EQ(window.boxes.size(), 1u);  // the question only, no closing box
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ConvertFileFailure,
    testing::Values(
        FailureCase{"ScratchCannotBeCreated",
                    [](auto&, auto&, auto&, auto& fs) { fs.failOp = "create"; }, false,
                    FileStep::CreateTemp, false},
        FailureCase{"DiskFullWhileWriting",
                    [](auto&, auto&, auto&, auto& fs) { fs.failOp = "write"; }, false,
                    FileStep::WriteTemp, false},
        FailureCase{"FlushFails", [](auto&, auto&, auto&, auto& fs) { fs.failOp = "flush"; }, false,
                    FileStep::WriteTemp, false},
        FailureCase{
            "TempNameIsAFolder",
            [](auto&, const std::string& file, auto&, auto&) { test::MakeFolder(file + ".TMP"); },
            false, FileStep::DeleteTemp, false},
        FailureCase{"ReadOnlyBackup",
                    [](auto&, const std::string& file, auto&, auto&) {
                      // On POSIX systems deleting a name depends on the folder's permissions, not
                      // the file's. The expected failure therefore means that the conversion
                      // itself must respect a read-only backup.
                      ASSERT_EQ(chmod((file + ".BAK").c_str(), 0444), 0);
                    },
                    true, FileStep::DeleteBackup, false},
        FailureCase{"BackupLinkFails", [](auto&, auto&, auto&, auto& fs) { fs.failOp = "link"; },
                    true, FileStep::MakeBackup, false},
        FailureCase{"ReadOnlyFileWithBackupOff",
                    [](auto&, const std::string& file, auto& window, auto&) {
                      window.backup = 0;
                      // Without a backup the original would be lost for good, so a read-only FILE
                      // has to stop the conversion, and the finished text stays in FILE.TMP.
                      ASSERT_EQ(chmod(file.c_str(), 0444), 0);
                    },
                    true, FileStep::DeleteFile, false},
        FailureCase{"FinalRenameFails",
                    [](auto&, auto&, auto&, auto& fs) { fs.failOp = "replace"; }, true,
                    FileStep::Replace, true},
        FailureCase{"FinalRenameFailsWithBackupOff",
                    [](auto&, auto&, auto& window, auto& fs) {
                      window.backup = 0;
                      fs.failOp = "replace";
                    },
                    true, FileStep::Replace, false}),
    [](const auto& info) { return info.param.name; });

// Where the file system has no hard links the backup is a copy; the end state is the same.
TEST(ConvertFileBackup, WithoutHardLinksTheBackupIsACopy) {
  class NoLinks : public FileSystem {
    // Returning false reports that links are unavailable and leads to the copy. An exception from
    // Link is a real failure and ends the conversion at MakeBackup instead.
    bool Link(const Place&, const Place&) override { return false; }
  } fs;
  TempDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, "caf\xE9");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  WriteFile(file + ".BAK", "older backup");
  ScriptedWindow window;
  ASSERT_TRUE(window.entities.Add("233", "&eacute;"));
  window.Answer({Button::Ok});
  ConvertFile(window, fs, file);
  EXPECT_EQ(ReadFile(file), "caf&eacute;");
  EXPECT_EQ(ReadFile(file + ".BAK"), "caf\xE9");
  struct stat info {};
  ASSERT_EQ(stat((file + ".BAK").c_str(), &info), 0);
  // A hard link shares the original's mode by nature, but a copy is a new file and must be given
  // it.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// A second conversion of a file that one is converting (another run over the same tree) waits
// for it, and fails rather than take the first one's result for the original.
TEST(ConvertFileLock, WaitsForAnotherConversionOfTheFileOrFails) {
  TempDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, "\xE9");
  ScriptedWindow window;
  ASSERT_TRUE(window.entities.Add("233", "&eacute;"));
  // The short limit makes the first attempt give up quickly, while the default one used further
  // down has to outlast the 100 ms for which the lock is still held.
  FileSystem fs(std::chrono::milliseconds(50));
  const Place place = test::PlaceAt(fs, file);
  // Held through a pointer so that the thread below can end the handle's life, and the lock with
  // it, at a chosen moment.
  auto other = std::make_unique<FileHandle>(fs.OpenForReading(place));
  ASSERT_TRUE(fs.LockForConversion(*other, place));
  try {
    ConvertFile(window, fs, file);
    ADD_FAILURE() << "converted a file that another conversion holds";
  } catch (const FsError& error) {
    EXPECT_EQ(error.op(), FsOp::Lock);
  }
  EXPECT_EQ(ReadFile(file), "\xE9");
  EXPECT_TRUE(window.boxes.empty());

  FileSystem patient;
  // The thread refers to a local variable of the test, so it must be joined before that variable
  // goes out of scope.
  std::thread release([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other.reset();
  });
  window.Answer({Button::Ok});
  ConvertFile(window, patient, file);
  release.join();
  EXPECT_EQ(ReadFile(file), "&eacute;");
}

// No answers are scripted, since a missing file and a folder must both be refused before any box
// is shown.
TEST(ConvertFileErrors, MissingFileAndFolderFailBeforeAnyQuestion) {
  TempDir dir;
  ScriptedWindow window;
  FileSystem fs;
  EXPECT_THROW(ConvertFile(window, fs, dir / "missing.html"), FsError);
  EXPECT_THROW(ConvertFile(window, fs, dir.path()), FsError);
  EXPECT_TRUE(window.boxes.empty());
}

// A full disk must not change which questions come: the user who answers No sees the usual box.
TEST(ConvertFileErrors, WriteFailureStillAsksAndHonoursNo) {
  TempDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, "\xE9\x81");
  ScriptedWindow window;
  ASSERT_TRUE(window.entities.Add("233", "&eacute;"));
  FailingFileSystem fs;
  fs.failOp = "create";
  // 0xE9 is converted silently, then 0x81 raises the question. After the No the output is no
  // longer needed, so the failure to create the scratch file must not surface as an exception.
  window.Answer({Button::No, Button::Ok});
  ConvertFile(window, fs, file);
  EXPECT_EQ(window.Ids(),
            (std::vector<MessageId>{MessageId::UnknownCharacter, MessageId::NothingToConvert}));
  EXPECT_EQ(ReadFile(file), "\xE9\x81");
}

// A large file's later blocks are read ahead and written while others are converted: a failure
// there ends the conversion the same way, after the same questions, with the file unchanged.
TEST(ConvertFileErrors, FailedLaterReadOrWriteOfALargeFile) {
  // Each call number must really be reached, or nothing would fail. The last case needs the file
  // to take at least 40 reads, so much larger read blocks would call for a smaller number here.
  for (const auto& [step, call] : {std::pair{"write", 2u},
                                   {"write", 3u},
                                   {"write", 4u},
                                   {"read", 2u},
                                   {"read", 3u},
                                   {"read", 40u}}) {
    SCOPED_TRACE(testing::Message() << step << " " << call);
    TempDir dir;
    const std::string file = dir / "page.html";
    std::string original = "\xE9" + std::string(std::size_t{3} << 20, 'a') + "\x81";
    // Spreads 768 more replacements over the file, stopping before the last byte. With the first
    // byte that makes 769, each adding seven characters, so the output gains 5383 bytes before the
    // final question.
    for (std::size_t at = 1000; at < original.size() - 1; at += 4099) original[at] = '\xE9';
    WriteFile(file, original);
    ScriptedWindow window;
    ASSERT_TRUE(window.entities.Add("233", "&eacute;"));
    FailingFileSystem fs;
    fs.failOp = step;
    fs.failOnCall = call;
    window.Answer({Button::Yes});
    EXPECT_THROW(ConvertFile(window, fs, file), FsError);
    // The question is about the last byte, which a failed read never reaches.
    EXPECT_EQ(window.Ids(), std::string_view(step) == "write"
                                ? std::vector<MessageId>{MessageId::UnknownCharacter}
                                : std::vector<MessageId>{});
    EXPECT_TRUE(ReadFile(file) == original);
    // A single entry means that neither a scratch file nor FILE.TMP nor FILE.BAK remains beside
    // the original.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
}

// A write() that takes nothing (a broken network or user-space file system) must end the
// conversion, not be tried again forever.
TEST(ConvertFileErrors, WriteTakingNothingFails) {
  class WritesNothing : public FileSystem {
   public:
    int calls = 0;

   protected:
    ssize_t WriteOnce(const FileHandle&, const char*, std::size_t) override {
      // Turns an endless retry into a failing test instead of a hang. It is not an FsError, so the
      // handler below does not catch it.
      if (++calls > 100) throw std::logic_error("write() taking nothing was tried again");
      return 0;
    }
  } fs;
  TempDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, "caf\xE9");
  ScriptedWindow window;
  ASSERT_TRUE(window.entities.Add("233", "&eacute;"));
  try {
    ConvertFile(window, fs, file);
    ADD_FAILURE() << "converted without writing";
  } catch (const FsError& error) {
    EXPECT_EQ(error.op(), FsOp::Write);
  }
  // One call is enough to give up; even a single retry would fail here.
  EXPECT_EQ(fs.calls, 1);
  EXPECT_EQ(ReadFile(file), "caf\xE9");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A folder that may be entered and written but not read cannot be opened for the flush of its
// renames: they are flushed through the file system instead, and a file once replaced counts as
// converted, in the window and in a batch.
TEST(ConvertFileFlush, UnopenableFolderIsFlushedThroughItsFileSystem) {
  class UnopenableFolders : public FileSystem {
   public:
    int wholeFlushes = 0;
    void FlushFolder(const FolderRef& folder) override {
      throw FsError(FsOp::FlushFolder, folder->path(),
                    std::make_error_code(std::errc::permission_denied));
    }
    bool FlushFileSystem(const FileHandle& file, const std::string& path) override {
      // Counted before the real call, so the tests can tell that one conversion flushes the whole
      // file system exactly once.
      ++wholeFlushes;
      return FileSystem::FlushFileSystem(file, path);
    }
  };
  TempDir dir;
  const std::string file = dir / "page.html";
  ScriptedWindow window;
  ASSERT_TRUE(window.entities.Add("233", "&eacute;"));
  {
    UnopenableFolders fs;
    WriteFile(file, "caf\xE9");
    window.Answer({Button::Ok});
    ConvertFile(window, fs, file);
    EXPECT_EQ(window.Ids(), std::vector<MessageId>{MessageId::FileConverted});
    EXPECT_EQ(ReadFile(file), "caf&eacute;");
    EXPECT_EQ(fs.wholeFlushes, 1);
  }
  {
    UnopenableFolders fs;
    WriteFile(file, "caf\xE9");
    // Fills the prompter's place in the batch entry. The file's only high byte has a table entry,
    // so no question is expected.
    struct Yes : Prompter {
      bool ConvertAnyway(const UnknownByte&) override { return true; }
    } yes;
    const FixedOptions options(true, false, "");
    // The entry stores addresses of the table, the prompter and the options, so these must live
    // until ConvertBatch returns. The result is read back from the same element's outcome.
    std::vector<BatchFile> files{
        {test::PlaceAt(fs, file), file, &window.entities, &yes, &options, {}}};
    ConvertBatch(fs, files);
    // Fatal, because std::get on the next line throws if the outcome holds another alternative.
    ASSERT_TRUE(std::holds_alternative<Converted>(files[0].outcome));
    EXPECT_FALSE(std::get<Converted>(files[0].outcome).flushFailure);
    EXPECT_EQ(ReadFile(file), "caf&eacute;");
    EXPECT_EQ(fs.wholeFlushes, 1);
  }
}

}  // namespace
}  // namespace veltorin
