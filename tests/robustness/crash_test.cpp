// A conversion killed at any moment loses nothing: FILE is there and holds either its original
// or its completely converted bytes, FILE.BAK where present holds the original, the only thing
// left behind is a scratch file, and the next run ignores that and finishes the job.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "cli/restore.hpp"
#include "engine/convert_file.hpp"
#include "engine/walker.hpp"
#include "fs/fs.hpp"
#include "robustness/robustness_support.hpp"
#include "support/message_ids.hpp"
#include "support/places.hpp"
#include "support/scripted_window.hpp"
#include "support/temp_dir.hpp"
#include "window/procedures.hpp"

namespace veltorin {
namespace {

using test::IdOf;
using test::MessageId;

using robustness::MakeText;
using robustness::ReferenceConversion;
using robustness::RunResult;
using test::PlaceAt;
using test::TempDir;
using test::WriteFile;
using Clock = std::chrono::steady_clock;

constexpr const char* kScratchPrefix = ".veltorin-scratch-";

bool IsScratch(const std::string& name) {
  return name.rfind(kScratchPrefix, 0) == 0;
}

// One file of a tree with the bytes it must hold.
struct Expected {
  std::string original;
  std::string converted;
};

// Checks the rule for every file of a folder tree after a kill. `files` maps each path to its
// bytes; the folder may hold nothing else than those files, their FILE.BAK, their sub-folders
// and scratch files. Returns the scratch files found.
std::vector<std::string> ExpectNothingLost(const std::map<std::string, Expected>& files,
                                           const std::vector<std::string>& folders) {
  std::vector<std::string> scratch;
  std::map<std::string, bool> known;  // path -> is a folder
  for (const auto& [path, expected] : files) known[path] = false;
  for (const auto& folder : folders) known[folder] = true;
  std::string leftBehind;
  for (const auto& folder : folders) {
    for (const auto& name : robustness::Names(folder)) {
      const std::string path = folder + "/" + name;
      if (IsScratch(name)) {
        scratch.push_back(path);
        continue;
      }
      if (known.count(path) != 0) continue;
      const bool isBackup = path.size() > 4 && path.substr(path.size() - 4) == ".BAK" &&
                            files.count(path.substr(0, path.size() - 4)) != 0;
      if (!isBackup) leftBehind += "\n  " + path;
    }
  }
  EXPECT_TRUE(leftBehind.empty()) << "left behind:" << leftBehind;
  for (const auto& [path, expected] : files) {
    if (!test::Exists(path)) {
      ADD_FAILURE() << "FILE is gone: " << path;
      continue;
    }
    const std::string bytes = robustness::ReadWhole(path);
    EXPECT_TRUE(bytes == expected.original || bytes == expected.converted)
        << path << " holds " << bytes.size() << " bytes: neither the original ("
        << expected.original.size() << ") nor the converted text (" << expected.converted.size()
        << ")";
    if (test::Exists(path + ".BAK")) {
      EXPECT_TRUE(robustness::ReadWhole(path + ".BAK") == expected.original)
          << path << ".BAK is not the original";
    }
  }
  return scratch;
}

// After the next run every file is converted with its backup (or, after a restore, its original
// again without one), and the scratch files that a kill left are neither converted nor listed,
// and gone (all but an empty one made the moment before the kill, which may be one a live run is
// making).
void ExpectFinished(const RunResult& run, const std::map<std::string, Expected>& files,
                    const std::vector<std::string>& scratch, bool restore) {
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  for (const auto& path : scratch) {
    EXPECT_EQ(run.out.find(path), std::string::npos) << "the next run took up " << path;
    if (test::Exists(path)) {
      EXPECT_EQ(robustness::ReadWhole(path), "") << "the next run left " << path;
    }
  }
  if (restore) {
    for (const auto& [path, expected] : files) {
      EXPECT_TRUE(robustness::ReadWhole(path) == expected.original) << path << " is not restored";
      EXPECT_FALSE(test::Exists(path + ".BAK")) << path << ".BAK is left";
    }
    return;
  }
  for (const auto& [path, expected] : files) {
    EXPECT_TRUE(robustness::ReadWhole(path) == expected.converted) << path << " is not converted";
    if (expected.converted == expected.original) {
      EXPECT_FALSE(test::Exists(path + ".BAK")) << "a plain file got a backup: " << path;
    } else {
      EXPECT_TRUE(robustness::ReadWhole(path + ".BAK") == expected.original) << path << ".BAK";
    }
  }
}

// The seed of the kill moments: VELTORIN_CRASH_SEED when set, so a failure can be replayed.
std::uint64_t CrashSeed() {
  const char* seed = std::getenv("VELTORIN_CRASH_SEED");
  return seed && *seed ? std::strtoull(seed, nullptr, 10) : 20261222;
}

void KillAfter(pid_t child, std::chrono::microseconds delay) {
  std::this_thread::sleep_for(delay);
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Kills the batch command at seeded random moments of its run over `root`, checking the rule
// after each kill and after the run that follows it, until `budget` is used up.
class KillRounds {
 public:
  // `restore`: the runs undo the conversion that `reset` leaves.
  KillRounds(std::string charsetFolder, std::string root, std::function<void()> reset,
             std::map<std::string, Expected> files, std::vector<std::string> folders,
             bool restore = false)
      : args_(robustness::TableOptions(charsetFolder)),
        reset_(std::move(reset)),
        files_(std::move(files)),
        folders_(std::move(folders)),
        restore_(restore) {
    if (restore) args_.push_back("--restore");
    args_.push_back(std::move(root));
  }

  void Go(std::chrono::seconds budget, int maxRounds) {
    // One whole run first: it must convert everything, and its length spreads the kills.
    reset_();
    const auto start = Clock::now();
    ExpectFinished(robustness::Run(args_), files_, {}, restore_);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    ASSERT_FALSE(testing::Test::HasFailure());

    const std::uint64_t seed = CrashSeed();
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::int64_t> moment(0, whole.count() * 11 / 10);
    const auto deadline = Clock::now() + budget;
    int rounds = 0;
    for (; rounds < maxRounds && Clock::now() < deadline; ++rounds) {
      const std::chrono::microseconds delay(moment(random));
      SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(rounds) +
                   ", killed after " + std::to_string(delay.count()) + " us of " +
                   std::to_string(whole.count()));
      reset_();
      KillAfter(robustness::Start(args_), delay);
      const std::vector<std::string> scratch = ExpectNothingLost(files_, folders_);
      leftBehind_ += scratch.size();
      ExpectFinished(robustness::Run(args_), files_, scratch, restore_);
      if (testing::Test::HasFailure()) return;
    }
    EXPECT_GT(rounds, 0);
    testing::Test::RecordProperty("kill_rounds", rounds);
    testing::Test::RecordProperty("scratch_files_left", static_cast<int>(leftBehind_));
  }

 private:
  std::vector<std::string> args_;
  std::function<void()> reset_;
  std::map<std::string, Expected> files_;
  std::vector<std::string> folders_;
  bool restore_;
  std::size_t leftBehind_ = 0;
};

class KilledRun : public testing::Test {
 protected:
  void SetUp() override {
    test::MakeFolder(charsets);
    robustness::WriteTable(charsets);
    test::MakeFolder(root);
  }
  // Empties the tree, scratch files and backups included.
  void Clear() {
    robustness::RemoveTree(root);
    test::MakeFolder(root);
  }

  TempDir dir;
  std::string charsets = dir / "charset";
  std::string root = dir / "site";
};

TEST_F(KilledRun, LargeFileIsOriginalOrConvertedAfterEveryKill) {
  const std::string page = root + "/big.html";
  Expected expected{MakeText(64 << 20, 2, 1), {}};
  expected.converted = ReferenceConversion(expected.original);
  KillRounds rounds(charsets, root,
                    [&] {
                      Clear();
                      WriteFile(page, expected.original);
                    },
                    {{page, expected}}, {root});
  rounds.Go(std::chrono::seconds(25), 60);
}

TEST_F(KilledRun, TreeIsOriginalOrConvertedAfterEveryKill) {
  std::map<std::string, Expected> files;
  std::vector<std::string> folders = {root};
  std::mt19937 sizes(7);
  for (const std::string folder : {"", "/a", "/a/deeper", "/b"}) {
    if (!folder.empty()) folders.push_back(root + folder);
    for (int i = 0; i < 80; ++i) {
      // Every fifth file is plain text: nothing to convert, nothing to write.
      Expected expected{MakeText(4096 + sizes() % 60000, i % 5 == 0 ? 0 : 2, files.size()), {}};
      expected.converted = ReferenceConversion(expected.original);
      files[root + folder + "/p" + std::to_string(i) + ".html"] = std::move(expected);
    }
  }
  auto reset = [&] {
    Clear();
    for (std::size_t i = 1; i < folders.size(); ++i) test::MakeFolder(folders[i]);
    for (const auto& [path, expected] : files) WriteFile(path, expected.original);
  };
  KillRounds rounds(charsets, root, reset, files, folders);
  rounds.Go(std::chrono::seconds(25), 200);
}

TEST_F(KilledRun, RestoredTreeIsConvertedOrOriginalAfterEveryKill) {
  std::map<std::string, Expected> files;
  std::vector<std::string> folders = {root};
  std::mt19937 sizes(11);
  for (const std::string folder : {"", "/a", "/b"}) {
    if (!folder.empty()) folders.push_back(root + folder);
    for (int i = 0; i < 80; ++i) {
      Expected expected{MakeText(4096 + sizes() % 60000, 2, 1000 + files.size()), {}};
      expected.converted = ReferenceConversion(expected.original);
      files[root + folder + "/p" + std::to_string(i) + ".html"] = std::move(expected);
    }
  }
  // Each page converted, its original beside it as FILE.BAK.
  auto reset = [&] {
    Clear();
    for (std::size_t i = 1; i < folders.size(); ++i) test::MakeFolder(folders[i]);
    for (const auto& [path, expected] : files) {
      WriteFile(path, expected.converted);
      WriteFile(path + ".BAK", expected.original);
    }
  };
  KillRounds rounds(charsets, root, reset, files, folders, true);
  rounds.Go(std::chrono::seconds(20), 150);
}

// Every gap between two file-system steps of one conversion, hit in turn: a child process runs
// the conversion and dies at step k; then the rule is checked and a normal run finishes.
struct StepCrashCase {
  const char* name;
  bool backup;
  bool oldTemp;    // a FILE.TMP from before is there
  bool oldBackup;  // a FILE.BAK from before is there
  bool hardLinks;  // the file system has hard links
  bool batch;      // converted by ConvertFiles, as the batch command does, rather than ConvertFile
  bool restore = false;  // a conversion undone: FILE.BAK put back in FILE's place
};

void PrintTo(const StepCrashCase& c, std::ostream* os) {
  *os << c.name;
}

class StepCrash : public testing::TestWithParam<StepCrashCase> {};

// The tests' table in the window; every question answered Yes, every closing box OK.
class YesWindow : public test::ScriptedWindow {
 public:
  explicit YesWindow(bool withBackup) {
    backup = withBackup ? 1 : 0;
    for (const auto& [key, value] : std::map<std::string, std::string>{{"233", "&eacute;"},
                                                                       {"224", "&agrave;"},
                                                                       {"252", "&uuml;"},
                                                                       {"128", "&euro;"},
                                                                       {"150", ""}}) {
      (void)entities.Add(key, value);
    }
  }
  Button MessageBox(const MessageBoxRequest& request) override {
    boxes.push_back(request);
    return IdOf(request) == MessageId::UnknownCharacter ? Button::Yes : Button::Ok;
  }
};

constexpr int kCrashed = 86;

// Counts the engine's file-system steps and dies at the chosen one as a killed process would,
// without unwinding or flushing anything.
class CrashingFileSystem : public FileSystem {
 public:
  CrashingFileSystem(int crashAt, bool hardLinks) : crashAt_(crashAt), hardLinks_(hardLinks) {}
  [[nodiscard]] int steps() const { return static_cast<int>(names_.size()); }
  // The name of each step taken, in order.
  [[nodiscard]] const std::vector<std::string>& names() const { return names_; }

  bool FolderExists(const std::string& p) override {
    return Step("FolderExists"), FileSystem::FolderExists(p);
  }
  bool FileExists(const std::string& p) override {
    return Step("FileExists"), FileSystem::FileExists(p);
  }
  FolderRef OpenFolder(const std::string& p) override {
    return Step("OpenFolder"), FileSystem::OpenFolder(p);
  }
  FolderRef OpenSubFolder(const Place& p) override {
    return Step("OpenSubFolder"), FileSystem::OpenSubFolder(p);
  }
  Place PlaceOfFile(const std::string& p) override {
    return Step("PlaceOfFile"), FileSystem::PlaceOfFile(p);
  }
  Place FollowInTree(const FolderRef& root, const Place& link) override {
    return Step("FollowInTree"), FileSystem::FollowInTree(root, link);
  }
  FolderListing ListFolder(const FolderRef& f) override {
    return Step("ListFolder"), FileSystem::ListFolder(f);
  }
  std::optional<struct stat> StatEntry(const Place& p) override {
    return Step("StatEntry"), FileSystem::StatEntry(p);
  }
  FileHandle OpenForReading(const Place& p) override {
    return Step("OpenForReading"), FileSystem::OpenForReading(p);
  }
  bool LockForConversion(const FileHandle& f, const Place& p) override {
    return Step("LockForConversion"), FileSystem::LockForConversion(f, p);
  }
  std::size_t Read(const FileHandle& f, const std::string& p, char* b, std::size_t s) override {
    return Step("Read"), FileSystem::Read(f, p, b, s);
  }
  struct stat Stat(const FileHandle& f, const std::string& p) override {
    return Step("Stat"), FileSystem::Stat(f, p);
  }
  ScratchFile CreateScratch(const FolderRef& folder, mode_t mode) override {
    return Step("CreateScratch"), FileSystem::CreateScratch(folder, mode);
  }
  void Write(const FileHandle& f, const std::string& p, const char* d, std::size_t s) override {
    Step("Write");
    FileSystem::Write(f, p, d, s);
  }
  void CopyPrefix(const FileHandle& from, const std::string& fromPath, const FileHandle& to,
                  const std::string& toPath, std::uint64_t length) override {
    Step("CopyPrefix");
    FileSystem::CopyPrefix(from, fromPath, to, toPath, length);
  }
  void SetMode(const FileHandle& f, const std::string& p, mode_t m) override {
    Step("SetMode");
    FileSystem::SetMode(f, p, m);
  }
  void CopyAttributes(const FileHandle& from, const std::string& fromPath, const FileHandle& to,
                      const std::string& toPath) override {
    Step("CopyAttributes");
    FileSystem::CopyAttributes(from, fromPath, to, toPath);
  }
  bool Unchanged(const FileHandle& f, const Place& p, const struct stat& opened) override {
    return Step("Unchanged"), FileSystem::Unchanged(f, p, opened);
  }
  void Flush(const FileHandle& f, const std::string& p) override {
    Step("Flush");
    FileSystem::Flush(f, p);
  }
  bool FlushFileSystem(const FileHandle& f, const std::string& p) override {
    return Step("FlushFileSystem"), FileSystem::FlushFileSystem(f, p);
  }
  void FlushFolder(const FolderRef& f) override {
    Step("FlushFolder");
    FileSystem::FlushFolder(f);
  }
  bool Remove(const Place& p) override {
    Step("Remove");
    return FileSystem::Remove(p);
  }
  void Delete(const Place& p) override {
    Step("Delete");
    FileSystem::Delete(p);
  }
  void CheckDeletable(const Place& p) override {
    Step("CheckDeletable");
    FileSystem::CheckDeletable(p);
  }
  void Move(const Place& from, const Place& to) override {
    Step("Move");
    FileSystem::Move(from, to);
  }
  bool Link(const Place& from, const Place& to) override {
    Step("Link");
    return hardLinks_ && FileSystem::Link(from, to);
  }
  void Replace(const Place& from, const Place& to) override {
    Step("Replace");
    FileSystem::Replace(from, to);
  }

 private:
  // Called from the converting thread and from the background writer of a large file.
  void Step(const char* name) {
    std::lock_guard lock(mutex_);
    names_.emplace_back(name);
    // Ends the whole process at once, as a crash does: no exit handlers, and no sanitizer's
    // look at the threads it cuts short (a reader that has just finished is not a leak here).
    if (static_cast<int>(names_.size()) == crashAt_) ::syscall(SYS_exit_group, kCrashed);
  }
  int crashAt_;
  bool hardLinks_;
  std::mutex mutex_;
  std::vector<std::string> names_;
};

TEST_P(StepCrash, EveryStepLeavesTheFileWhole) {
  const StepCrashCase& c = GetParam();
  TempDir dir;
  const std::string page = dir / "page.html";
  // Several blocks, plain bytes before the first byte to convert, an unknown byte answered Yes.
  const std::string original = std::string(1536 << 10, 'a') + MakeText(2 << 20, 2, 3);
  const std::string converted = ReferenceConversion(original);
  auto reset = [&] {
    for (const auto& name : robustness::Names(dir.path())) ::unlink((dir / name).c_str());
    WriteFile(page, c.restore ? converted : original);
    if (c.oldTemp) WriteFile(page + ".TMP", "old temp");
    if (c.oldBackup) WriteFile(page + ".BAK", "old backup");
    if (c.restore) WriteFile(page + ".BAK", original);
  };
  // What FILE holds when the job is done.
  const std::string& done = c.restore ? original : converted;
  auto convert = [&](FileSystem& fs) {
    YesWindow window(c.backup);
    if (c.restore) {
      const RestoreOutcome outcome =
          RestoreFromBackup(fs, TextRecipe{&window.entities, nullptr, nullptr}, PlaceAt(fs, page));
      switch (outcome.kind) {
        case RestoreOutcome::Kind::Restored:
          return MessageId::FileConverted;
        case RestoreOutcome::Kind::NoBackup:
          return MessageId::NothingToConvert;
        case RestoreOutcome::Kind::Failed:
          throw FsError(*outcome.failure);
        default:
          return MessageId::Other;
      }
    }
    if (c.batch) {
      // The batch command's way: the engine with the batch's options, every question answered
      // Yes.
      struct YesPrompter : Prompter {
        bool ConvertAnyway(const UnknownByte&) override { return true; }
      } yes;
      const FixedOptions options(c.backup, false, "");
      std::vector<BatchFile> files{{PlaceAt(fs, page), page, &window.entities, &yes, &options, {}}};
      ConvertBatch(fs, files);
      if (const auto* failed = std::get_if<Failed>(&files[0].outcome)) throw FsError(failed->error);
      return std::holds_alternative<Converted>(files[0].outcome) ? MessageId::FileConverted
                                                                 : MessageId::NothingToConvert;
    } else {
      ConvertFile(window, fs, page);
    }
    return window.boxes.empty() ? MessageId::Other : IdOf(window.boxes.back());
  };

  // A whole run counts the steps.
  reset();
  CrashingFileSystem counting(0, c.hardLinks);
  ASSERT_EQ(convert(counting), MessageId::FileConverted);
  ASSERT_EQ(robustness::ReadWhole(page), done);
  const int steps = counting.steps();

  for (int crashAt = 1; crashAt <= steps + 1; ++crashAt) {
    SCOPED_TRACE("killed before step " + std::to_string(crashAt) + " of " + std::to_string(steps) +
                 " (" +
                 (crashAt <= steps ? counting.names()[crashAt - 1] : std::string("the end")) + ")");
    reset();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CrashingFileSystem crashing(crashAt, c.hardLinks);
      try {
        convert(crashing);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), crashAt <= steps ? kCrashed : 0);

    // The rule: FILE whole, FILE.BAK the original (or the one from before), FILE.TMP as it was
    // before, and nothing else but scratch files.
    std::vector<std::string> scratch;
    for (const auto& name : robustness::Names(dir.path())) {
      if (IsScratch(name)) {
        scratch.push_back(name);
      } else if (name == "page.html.TMP") {
        EXPECT_TRUE(c.oldTemp && robustness::ReadWhole(page + ".TMP") == "old temp")
            << "FILE.TMP left behind (" << robustness::ReadWhole(page + ".TMP").size() << " bytes)";
      } else if (name == "page.html.BAK") {
        const std::string backup = robustness::ReadWhole(page + ".BAK");
        EXPECT_TRUE(backup == original || (c.oldBackup && backup == "old backup"))
            << "FILE.BAK holds " << backup.size() << " bytes";
      } else {
        EXPECT_EQ(name, "page.html") << "left behind";
      }
    }
    ASSERT_TRUE(test::Exists(page)) << "FILE is missing";
    const std::string bytes = robustness::ReadWhole(page);
    EXPECT_TRUE(bytes == original || bytes == converted) << "FILE holds " << bytes.size();

    // The next run finishes the job and a walk passes the scratch files by. A restore killed
    // after its rename finds FILE.BAK beside the restored FILE, and removes it.
    FileSystem fs;
    const bool finished = bytes == done && !(c.restore && test::Exists(page + ".BAK"));
    const MessageId result = convert(fs);
    EXPECT_EQ(result, finished ? MessageId::NothingToConvert : MessageId::FileConverted);
    EXPECT_TRUE(robustness::ReadWhole(page) == done);
    if (c.restore) {
      EXPECT_FALSE(test::Exists(page + ".BAK")) << "FILE.BAK left after the restore";
    } else if (c.backup) {
      EXPECT_TRUE(robustness::ReadWhole(page + ".BAK") == original);
    }
    const FixedOptions walker(true, true, "html,htm");
    std::vector<std::string> visited;
    WalkFolder(fs, walker, dir.path(),
               [&](const WalkedFile& file) { visited.push_back(file.path); });
    EXPECT_EQ(visited, std::vector<std::string>{page});
    for (const auto& name : scratch) EXPECT_TRUE(test::Exists(dir / name));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepCrash,
    testing::Values(StepCrashCase{"backup", true, false, false, true, false},
                    StepCrashCase{"backup_over_old_files", true, true, true, true, false},
                    StepCrashCase{"no_backup", false, false, false, true, false},
                    StepCrashCase{"no_backup_over_old_files", false, true, true, true, false},
                    StepCrashCase{"backup_without_hard_links", true, false, true, false, false},
                    StepCrashCase{"batch_backup_over_old_files", true, true, true, true, true},
                    StepCrashCase{"batch_no_backup", false, false, false, true, true},
                    StepCrashCase{"restore", false, false, false, true, false, true},
                    StepCrashCase{"restore_over_old_temp", false, true, false, true, false, true}),
    [](const testing::TestParamInfo<StepCrashCase>& info) { return info.param.name; });

}  // namespace
}  // namespace veltorin
