// Every step of a conversion acts relative to a folder the walk holds open: a tree's owner who
// swaps a folder for a link at any moment cannot send a step outside the tree; links inside are
// followed without ever going above the folder given; names the system would see cut short, or
// that turn out to be FILE itself, are never removed or renamed over.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/convert_file.hpp"
#include "engine/walker.hpp"
#include "fs/atomic_file.hpp"
#include "support/places.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::Exists;
using test::MakeFolder;
using test::PlaceAt;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

const std::string kPage = "caf\xE9\n";
const std::string kConverted = "caf&eacute;\n";

struct Yes : Prompter {
  bool ConvertAnyway(const UnknownByte&) override { return true; }
};

// The names and bytes of every file in a folder (not below it).
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    contents[entry.path().filename().string()] =
        entry.is_regular_file() ? ReadFile(entry.path().string()) : "(not a file)";
  }
  return contents;
}

// The real file system that, just before its step number `swapAt`, swaps the tree's folder
// `sub` for a link to a folder outside the tree, as its owner could at any moment of a root run.
class SwappingFileSystem : public FileSystem {
 public:
  SwappingFileSystem(int swapAt, std::string sub, std::string outside)
      : swapAt_(swapAt), sub_(std::move(sub)), outside_(std::move(outside)) {}
  [[nodiscard]] int steps() const { return steps_; }

  FolderRef OpenSubFolder(const Place& p) override { return Step(), FileSystem::OpenSubFolder(p); }
  Place FollowInTree(const FolderRef& root, const Place& link) override {
    return Step(), FileSystem::FollowInTree(root, link);
  }
  FolderListing ListFolder(const FolderRef& f) override {
    return Step(), FileSystem::ListFolder(f);
  }
  std::optional<struct stat> StatEntry(const Place& p) override {
    return Step(), FileSystem::StatEntry(p);
  }
  FileHandle OpenForReading(const Place& p) override {
    return Step(), FileSystem::OpenForReading(p);
  }
  bool LockForConversion(const FileHandle& f, const Place& p) override {
    return Step(), FileSystem::LockForConversion(f, p);
  }
  ScratchFile CreateScratch(const FolderRef& folder, mode_t mode) override {
    return Step(), FileSystem::CreateScratch(folder, mode);
  }
  bool Unchanged(const FileHandle& f, const Place& p, const struct stat& opened) override {
    return Step(), FileSystem::Unchanged(f, p, opened);
  }
  void FlushFolder(const FolderRef& f) override {
    Step();
    FileSystem::FlushFolder(f);
  }
  bool Remove(const Place& p) override { return Step(), FileSystem::Remove(p); }
  void Delete(const Place& p) override {
    Step();
    FileSystem::Delete(p);
  }
  void CheckDeletable(const Place& p) override {
    Step();
    FileSystem::CheckDeletable(p);
  }
  void Move(const Place& from, const Place& to) override {
    Step();
    FileSystem::Move(from, to);
  }
  bool Link(const Place& from, const Place& to) override {
    return Step(), FileSystem::Link(from, to);
  }
  void Replace(const Place& from, const Place& to) override {
    Step();
    FileSystem::Replace(from, to);
  }

 private:
  void Step() {
    if (++steps_ != swapAt_) return;
    ASSERT_EQ(::rename(sub_.c_str(), (sub_ + ".moved").c_str()), 0);
    ASSERT_EQ(::symlink(outside_.c_str(), sub_.c_str()), 0);
  }
  int swapAt_;
  std::string sub_;
  std::string outside_;
  int steps_ = 0;
};

struct SwapCase {
  const char* name;
  bool backup;
  bool oldFiles;  // FILE.TMP and FILE.BAK from before, inside and outside
};
void PrintTo(const SwapCase& c, std::ostream* os) {
  *os << c.name;
}

class FolderSwap : public testing::TestWithParam<SwapCase> {};

// A walk and a batch conversion of the tree, the folder swapped before each step in turn: the
// folder outside is never read from, written to or removed from, whatever the moment.
TEST_P(FolderSwap, AtAnyStepNothingOutsideTheTreeIsTouched) {
  const SwapCase& c = GetParam();
  TempDir dir;
  const std::string tree = dir / "tree";
  const std::string sub = tree + "/sub";
  const std::string outside = dir / "outside";
  auto reset = [&] {
    std::filesystem::remove_all(tree);
    std::filesystem::remove_all(outside);
    MakeFolder(sub);
    MakeFolder(outside);
    for (const char* name : {"/a.html", "/b.html"}) {
      WriteFile(sub + name, kPage);
      WriteFile(outside + name, kPage);  // the same names, with bytes to convert
      if (c.oldFiles) {
        WriteFile(sub + name + ".BAK", "old backup");
        WriteFile(outside + name + ".BAK", "old backup");
        WriteFile(outside + name + ".TMP", "old temp");
      }
    }
  };
  EntityTable table;
  ASSERT_TRUE(table.Add("233", "&eacute;"));
  Yes yes;
  const FixedOptions options(c.backup, true, "html");
  auto run = [&](FileSystem& fs) {
    std::vector<BatchFile> files;
    WalkFolder(
        fs, options, tree,
        [&](const WalkedFile& file) {
          files.push_back({file.place, file.path, &table, &yes, &options, {}});
        },
        [](const std::string&, const FsError&) {});
    ConvertBatch(fs, files);
  };

  reset();
  SwappingFileSystem counting(0, sub, outside);
  run(counting);
  ASSERT_EQ(ReadFile(sub + "/b.html"), kConverted);
  const int steps = counting.steps();
  ASSERT_GT(steps, 10);

  for (int swapAt = 1; swapAt <= steps; ++swapAt) {
    SCOPED_TRACE("swapped before step " + std::to_string(swapAt) + " of " + std::to_string(steps));
    reset();
    const std::map<std::string, std::string> before = Contents(outside);
    SwappingFileSystem swapping(swapAt, sub, outside);
    run(swapping);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_EQ(Contents(outside), before);
    // The tree's own pages, in the folder now named sub.moved, are each as they were or
    // converted with their backup.
    for (const char* name : {"/a.html", "/b.html"}) {
      const std::string page = ReadFile(sub + ".moved" + name);
      EXPECT_TRUE(page == kPage || page == kConverted) << name << " holds " << page;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, FolderSwap,
                         testing::Values(SwapCase{"backup", true, false},
                                         SwapCase{"no_backup", false, false},
                                         SwapCase{"backup_over_old_files", true, true}),
                         [](const testing::TestParamInfo<SwapCase>& info) {
                           return info.param.name;
                         });

// Where a link of a tree leads: followed through held folders, step by step or in one call,
// never above the tree's folder.
struct LinkCase {
  const char* name;
  const char* link;      // its path in the tree
  const char* target;    // what it holds; ROOT stands for the tree's real path
  const char* expected;  // the target's folder below the tree and its name ("" for the folder
                         // itself), or "outside", or "loop"
};
void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.name;
}

// The file system that never uses the kernel's one-call resolution.
class StepByStep : public FileSystem {
 protected:
  FolderRef OpenBeneath(const FolderRef& root, const std::string& inTree) override {
    return OpenStepByStep(root, inTree);
  }
};

class FollowInTree : public testing::TestWithParam<LinkCase> {};

TEST_P(FollowInTree, StaysBelowTheTreeEitherWay) {
  const LinkCase& c = GetParam();
  TempDir dir;
  const std::string tree = dir / "tree";
  for (const char* folder : {"/a/b", "/c"}) MakeFolder(tree + folder);
  MakeFolder(dir / "outside");
  WriteFile(tree + "/a/b/p.html", kPage);
  WriteFile(tree + "/c/q.html", kPage);
  WriteFile(dir / "outside/o.html", kPage);
  ASSERT_EQ(::symlink("b", (tree + "/a/bb").c_str()), 0);  // a link on the way
  const std::string real = std::filesystem::canonical(tree).string();
  std::string target = c.target;
  if (const auto at = target.find("ROOT"); at != std::string::npos) target.replace(at, 4, real);
  ASSERT_EQ(::symlink(target.c_str(), (tree + "/" + c.link).c_str()), 0);

  FileSystem kernel;
  StepByStep steps;
  for (FileSystem* fs : {static_cast<FileSystem*>(&kernel), static_cast<FileSystem*>(&steps)}) {
    SCOPED_TRACE(fs == &kernel ? "in one call where there is one" : "step by step");
    const FolderRef root = fs->OpenFolder(tree);
    // The link's folder as a walk holds it: opened from the root, name by name.
    FolderRef folder = root;
    const std::string linkPath = c.link;
    std::string rest = linkPath;
    for (auto slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
      folder = fs->OpenSubFolder({folder, rest.substr(0, slash)});
      rest.erase(0, slash + 1);
    }
    const std::string expected = c.expected;
    try {
      const Place place = fs->FollowInTree(root, {folder, rest});
      const std::string got = place.folder->inTree() + ":" + place.name;
      EXPECT_EQ(got, expected);
    } catch (const FsError& error) {
      if (expected == "outside") {
        EXPECT_EQ(error.code(), LeadsOutsideTheFolder());
      } else if (expected == "loop") {
        EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
      } else {
        ADD_FAILURE() << error.what();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, FollowInTree,
    testing::Values(LinkCase{"beside", "l.html", "c/q.html", "c:q.html"},
                    LinkCase{"up_and_down", "a/l.html", "../c/q.html", "c:q.html"},
                    LinkCase{"through_a_link", "l.html", "a/bb/p.html", "a/b:p.html"},
                    LinkCase{"up_from_a_linked_folder", "l.html", "a/bb/../../c/q.html",
                             "c:q.html"},
                    LinkCase{"to_a_folder", "c/up", "../a/b", "a:b"},
                    LinkCase{"to_the_root", "a/up", "..", ":"},
                    LinkCase{"to_its_own_folder", "a/self", ".", "a:"},
                    LinkCase{"absolute_inside", "l.html", "ROOT/c/q.html", "c:q.html"},
                    LinkCase{"absolute_root", "l", "ROOT", ":"},
                    LinkCase{"above_the_root", "l.html", "../outside/o.html", "outside"},
                    LinkCase{"above_and_back", "a/l.html", "../../tree/c/q.html", "outside"},
                    LinkCase{"absolute_outside", "l.html", "/etc/passwd", "outside"},
                    LinkCase{"absolute_prefix_only", "l.html", "ROOTx/q.html", "outside"},
                    LinkCase{"to_itself", "l.html", "l.html", "loop"}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// FILE.TMP or FILE.BAK that turns out to be FILE's own entry (as where the system sees names cut
// short) is never removed or renamed over: the conversion fails, FILE as it was.
struct SameEntryCase {
  const char* name;
  const char* suffix;
  bool backup;
};
void PrintTo(const SameEntryCase& c, std::ostream* os) {
  *os << c.name;
}

class SameEntry : public testing::TestWithParam<SameEntryCase> {};

TEST_P(SameEntry, IsNeverRemovedOrRenamedOver) {
  const SameEntryCase& c = GetParam();
  // Names ending in `suffix` are looked up as FILE itself, as the system would see them.
  class CutNames : public FileSystem {
   public:
    explicit CutNames(std::string suffix) : suffix_(std::move(suffix)) {}
    std::optional<struct stat> StatEntry(const Place& place) override {
      return FileSystem::StatEntry(Cut(place));
    }
    bool Remove(const Place& place) override {
      touched.push_back(place.name);
      return FileSystem::Remove(place);
    }
    void Delete(const Place& place) override {
      touched.push_back(place.name);
      FileSystem::Delete(place);
    }
    std::vector<std::string> touched;

   private:
    Place Cut(const Place& place) const {
      const std::string& name = place.name;
      if (name.size() > suffix_.size() &&
          name.compare(name.size() - suffix_.size(), suffix_.size(), suffix_) == 0) {
        return {place.folder, name.substr(0, name.size() - suffix_.size())};
      }
      return place;
    }
    std::string suffix_;
  } fs(c.suffix);
  TempDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, kPage);
  EntityTable table;
  ASSERT_TRUE(table.Add("233", "&eacute;"));
  Yes yes;
  const FixedOptions options(c.backup, false, "");
  const Outcome outcome = ConvertInPlace(fs, table, options, yes, PlaceAt(fs, file), file);
  const auto* failed = std::get_if<Failed>(&outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.reason(), "the same file as " + file + ": File exists");
  EXPECT_EQ(ReadFile(file), kPage);
  for (const std::string& name : fs.touched) {
    EXPECT_EQ(name.find(c.suffix), std::string::npos) << "removed " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Names, SameEntry,
                         testing::Values(SameEntryCase{"temp", ".TMP", true},
                                         SameEntryCase{"backup", ".BAK", true},
                                         SameEntryCase{"temp_without_backup", ".TMP", false}),
                         [](const testing::TestParamInfo<SameEntryCase>& info) {
                           return info.param.name;
                         });

// A name with a NUL byte is refused by every step before the system sees it.
TEST(NulNames, AreRefusedByEveryStep) {
  TempDir dir;
  WriteFile(dir / "a.html", kPage);
  FileSystem fs;
  const FolderRef folder = fs.OpenFolder(dir.path());
  const std::string name("a.html\0b.html", 13);
  const Place place{folder, name};
  const Place plain{folder, "a.html"};
  auto expectRefused = [](const char* step, const auto& call) {
    try {
      call();
      ADD_FAILURE() << step << " took the name";
    } catch (const FsError& error) {
      EXPECT_EQ(error.code(), NameHoldsNul()) << step;
    }
  };
  expectRefused("PlaceOfFile", [&] { (void)fs.PlaceOfFile(dir / name); });
  expectRefused("OpenFolder", [&] { (void)fs.OpenFolder(dir / name); });
  expectRefused("OpenSubFolder", [&] { (void)fs.OpenSubFolder(place); });
  expectRefused("OpenForReading", [&] { (void)fs.OpenForReading(place); });
  expectRefused("StatEntry", [&] { (void)fs.StatEntry(place); });
  expectRefused("Remove", [&] { (void)fs.Remove(place); });
  expectRefused("Delete", [&] { fs.Delete(place); });
  expectRefused("Link", [&] { (void)fs.Link(plain, place); });
  expectRefused("Move", [&] { fs.Move(place, plain); });
  expectRefused("Replace", [&] { fs.Replace(place, plain); });
  EXPECT_FALSE(fs.FileExists(dir / name));
  EXPECT_EQ(ReadFile(dir / "a.html"), kPage);
  EXPECT_EQ(Contents(dir.path()).size(), 1u);
}

// Another program's file put under a scratch file's name is never renamed or removed.
TEST(ScratchName, TakenOverIsLeftAlone) {
  TempDir dir;
  FileSystem fs;
  const FolderRef folder = fs.OpenFolder(dir.path());
  WriteFile(dir / "target", "target");
  {
    AtomicFile scratch(fs, folder);
    scratch.Write("new", 3);
    const std::string path = scratch.path();
    ASSERT_EQ(::unlink(path.c_str()), 0);
    WriteFile(path, "someone else's");
    try {
      scratch.ReplaceOver({folder, "target"});
      ADD_FAILURE() << "renamed another file over the target";
    } catch (const FsError& error) {
      EXPECT_EQ(error.code(), ChangedWhileConverting());
    }
    EXPECT_EQ(ReadFile(dir / "target"), "target");
    // Discarded when it goes: the other file stays.
  }
  const auto contents = Contents(dir.path());
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(contents.begin()->second, "someone else's");
}

}  // namespace
}  // namespace veltorin
