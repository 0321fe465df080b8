// Names and trees that break careless tools: line breaks, tabs, leading dashes, blanks at the
// ends, bytes that are not UTF-8, names of 255 bytes, paths past PATH_MAX, link loops, a tree
// thousands of folders deep and a folder of 100,000 files. Each converts or fails cleanly, its path
// printed as it is or, where it holds what a terminal or a line reader would act on, quoted, and
// nothing crashes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "robustness/robustness_support.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using robustness::Names;
using robustness::ReadWhole;
using robustness::RunResult;
using test::TempDir;
using test::WriteFile;

const std::string kPage = "caf\xE9\n";
const std::string kConverted = "caf&eacute;\n";

// An open folder descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// Makes `name` inside the open folder and opens it; a chain of these builds trees whose paths
// no path call could take.
Fd MakeAndEnter(const Fd& parent, const std::string& name) {
  if (::mkdirat(parent.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
    ADD_FAILURE() << "mkdirat: " << std::strerror(errno);
  }
  Fd child(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (child.get() < 0) ADD_FAILURE() << "openat: " << std::strerror(errno);
  return child;
}

Fd Open(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
  return fd;
}

class HostileNames : public testing::Test {
 protected:
  HostileNames() = default;
  explicit HostileNames(const std::string& base) : dir(base) {}
  void SetUp() override {
    test::MakeFolder(charsets);
    robustness::WriteTable(charsets);
    test::MakeFolder(root);
  }
  void TearDown() override { robustness::RemoveTree(root); }

  RunResult Convert(const std::vector<std::string>& paths, const std::string& cwd = {}) {
    std::vector<std::string> args = robustness::TableOptions(charsets);
    args.insert(args.end(), paths.begin(), paths.end());
    robustness::RunOptions options;
    options.cwd = cwd;
    return robustness::Run(args, options);
  }

  TempDir dir;
  std::string charsets = dir / "charset";
  std::string root = dir / "site";
};

// Names a shell or a line-based reader would trip over, each as a file and as a folder, with
// how a report line shows them inside the quotes (empty: the path is printed as it is).
struct OddName {
  std::string name;
  std::string quoted;
};
const std::vector<OddName>& OddNameRows() {
  static const std::vector<OddName> rows = {
      {"line\nbreak.html", "line\\nbreak.html"},
      {"tab\there.html", "tab\\there.html"},
      {"--rf.html", ""},
      {"-n.html", ""},
      {" leading.html", ""},
      {"\xff\xfe.html", "\\377\\376.html"},
      {"caf\xe9.html", "caf\\351.html"},
      {"bad\xc3\x28utf8.html", "bad\\303(utf8.html"},
      {"x;rm -rf ~.html", ""},
      {"$(id).html", ""},
      {"\\back.html", ""},
      {"trailing.html ", ""},
      {"*?[.html", ""},
      {"quote'\".html", ""},
      {"\r\ncrlf.html", "\\r\\ncrlf.html"},
      {"\x1b[31mred.html", "\\033[31mred.html"},
      {" both ends .html ", ""},
      {"caf\xc3\xa9.html", ""},  // printable UTF-8
  };
  return rows;
}
const std::vector<std::string>& OddNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const OddName& row : OddNameRows()) all.push_back(row.name);
    return all;
  }();
  return names;
}
// The path `before` + name + `after` as the report shows it (`before` and `after` plain).
std::string Shown(const std::string& before, const std::string& name, const std::string& after) {
  for (const OddName& row : OddNameRows()) {
    if (row.name == name && !row.quoted.empty()) return '"' + before + row.quoted + after + '"';
  }
  return before + name + after;
}

bool EndsInHtml(const std::string& name) {
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0;
}

TEST_F(HostileNames, WalkPrintsEveryNameOnItsOwnLine) {
  std::vector<std::string> names = OddNames();
  std::sort(names.begin(), names.end());
  // Each name as a file in the top folder, and as a folder (holding a page) in "folders".
  for (const auto& name : names) {
    WriteFile(root + "/" + name, kPage);
    test::MakeFolder(root + "/folders/" + name);
    WriteFile(root + "/folders/" + name + "/in.html", kPage);
  }
  // Walk order: the folder's own files in byte order, then each sub-folder the same way. A name
  // that does not end in ".html" (a blank or a line break after it) is not in the list.
  std::string expected;
  int converted = 0;
  for (const auto& name : names) {
    if (!EndsInHtml(name)) continue;
    expected += "converted: " + Shown(root + "/", name, "") + "\n";
    ++converted;
  }
  for (const auto& name : names) {
    expected += "converted: " + Shown(root + "/folders/", name, "/in.html") + "\n";
    ++converted;
  }
  expected += std::to_string(converted) + " converted, 0 unchanged, 0 skipped, 0 failed\n";

  const RunResult run = Convert({root});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  for (const auto& name : names) {
    EXPECT_EQ(ReadWhole(root + "/" + name), EndsInHtml(name) ? kConverted : kPage) << name;
    EXPECT_EQ(ReadWhole(root + "/folders/" + name + "/in.html"), kConverted) << name;
  }
}

TEST_F(HostileNames, NamedFilesAreTakenAsGivenAfterTheOptionsEnd) {
  // Relative names, as a user types them; "--" ends the options, so "-n.html" is a file and
  // not the dry-run option. A named file is converted whatever its extension.
  std::vector<std::string> args = {"--"};
  std::string expected;
  for (const auto& name : OddNames()) {
    WriteFile(root + "/" + name, kPage);
    args.push_back(name);
    expected += "converted: " + Shown("", name, "") + "\n";
  }
  expected += std::to_string(OddNames().size()) + " converted, 0 unchanged, 0 skipped, 0 failed\n";
  const RunResult run = Convert(args, root);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, expected);
  for (const auto& name : OddNames()) {
    EXPECT_EQ(ReadWhole(root + "/" + name), kConverted) << name;
    EXPECT_EQ(ReadWhole(root + "/" + name + ".BAK"), kPage) << name;
  }
}

// Names up to NAME_MAX: FILE.BAK is four bytes longer, so with a backup a name of more than
// 251 bytes cannot be converted in place, and that must be a clean failure that says why;
// without one the name's length does not matter. A dry run says what the real run would.
struct LongNameCase {
  const char* name;
  std::size_t length;
  bool backup;
  bool dryRun;
  bool converts;
};

void PrintTo(const LongNameCase& c, std::ostream* os) {
  *os << c.name;
}

class LongNames : public HostileNames, public testing::WithParamInterface<LongNameCase> {};

TEST_P(LongNames, ConvertOrFailCleanly) {
  const LongNameCase& c = GetParam();
  const std::string name = std::string(c.length - 5, 'n') + ".html";
  // A folder of the longest name sits above it: only the file's own name is at its limit.
  const std::string folder = root + "/" + std::string(NAME_MAX, 'd');
  test::MakeFolder(folder);
  const std::string path = folder + "/" + name;
  WriteFile(path, kPage);

  std::vector<std::string> args;
  if (!c.backup) args.emplace_back("--no-backup");
  if (c.dryRun) args.emplace_back("--dry-run");
  args.push_back(root);
  const RunResult run = Convert(args);
  const std::string converted = c.dryRun ? "would convert" : "converted";
  if (c.converts) {
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out, converted + ": " + path + "\n1 " + converted +
                           ", 0 unchanged, 0 skipped, 0 failed\n");
  } else {
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "failed: " + path + ": File name too long (no room for the backup name " +
                           path + ".BAK)\n0 " + converted + ", 0 unchanged, 0 skipped, 1 failed\n");
  }
  const bool changed = c.converts && !c.dryRun;
  EXPECT_EQ(ReadWhole(path), changed ? kConverted : kPage);
  std::vector<std::string> names = {name};
  if (changed && c.backup) names.push_back(name + ".BAK");
  EXPECT_EQ(Names(folder), names);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LongNames,
    testing::Values(LongNameCase{"room_for_the_suffixes", 251, true, false, true},
                    LongNameCase{"one_byte_too_long", 252, true, false, false},
                    LongNameCase{"name_max", NAME_MAX, true, false, false},
                    LongNameCase{"one_byte_too_long_without_backup", 252, false, false, true},
                    LongNameCase{"name_max_without_backup", NAME_MAX, false, false, true},
                    LongNameCase{"name_max_dry_run", NAME_MAX, true, true, false},
                    LongNameCase{"name_max_dry_run_without_backup", NAME_MAX, false, true, true}),
    [](const testing::TestParamInfo<LongNameCase>& info) { return info.param.name; });

// The walk acts through the folders it holds open, never by a path: pages whose paths, and
// those of their scratch files and backups, are longer than PATH_MAX convert like any other.
TEST_F(HostileNames, PathsLongerThanPathMaxConvert) {
  // Folders of 200-byte names, a page in each, past the folder whose own path no longer fits.
  std::vector<std::string> components;
  std::vector<std::string> folders = {root};
  while (folders.back().size() < PATH_MAX + 400) {
    components.emplace_back(200, 'p');
    folders.push_back(folders.back() + "/" + components.back());
  }
  {
    Fd fd = Open(root);
    robustness::WriteAt(fd.get(), "f.html", kPage);
    for (const auto& component : components) {
      fd = MakeAndEnter(fd, component);
      robustness::WriteAt(fd.get(), "f.html", kPage);
    }
  }

  const RunResult run = Convert({root});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err, "");
  std::string expected;
  for (const std::string& folder : folders) expected += "converted: " + folder + "/f.html\n";
  expected += std::to_string(folders.size()) + " converted, 0 unchanged, 0 skipped, 0 failed\n";
  EXPECT_TRUE(run.out == expected) << run.out.substr(run.out.size() - 200);

  // Every page converted completely, its backup beside it, nothing else left.
  Fd fd = Open(root);
  for (std::size_t level = 0; level < folders.size(); ++level) {
    if (level > 0) {
      fd = Fd(::openat(fd.get(), components[level - 1].c_str(), O_RDONLY | O_DIRECTORY));
      ASSERT_GE(fd.get(), 0);
    }
    EXPECT_EQ(robustness::ReadAt(fd.get(), "f.html"), kConverted) << "level " << level;
    EXPECT_EQ(robustness::ReadAt(fd.get(), "f.html.BAK"), kPage) << "level " << level;
    std::vector<std::string> names = {"f.html", "f.html.BAK"};
    if (level < components.size()) names.push_back(components[level]);
    EXPECT_EQ(robustness::NamesAt(fd.get()), names) << "level " << level;
  }
}

TEST_F(HostileNames, LinkLoopsEndTheWalk) {
  WriteFile(root + "/a.html", kPage);
  test::MakeFolder(root + "/sub");
  WriteFile(root + "/sub/b.html", kPage);
  ASSERT_EQ(::symlink("..", (root + "/sub/up").c_str()), 0);
  ASSERT_EQ(::symlink(".", (root + "/sub/self").c_str()), 0);
  ASSERT_EQ(::symlink(root.c_str(), (root + "/sub/top").c_str()), 0);
  ASSERT_EQ(::symlink("loop.html", (root + "/loop.html").c_str()), 0);
  ASSERT_EQ(::symlink("ping", (root + "/pong").c_str()), 0);
  ASSERT_EQ(::symlink("pong", (root + "/ping").c_str()), 0);

  const RunResult run = Convert({root, root + "/loop.html", root + "/sub/up/sub/self/b.html"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out,
            "converted: " + root + "/a.html\nconverted: " + root + "/sub/b.html\nfailed: " + root +
                "/loop.html: Too many levels of symbolic links\nunchanged: " + root +
                "/sub/up/sub/self/b.html\n2 converted, 1 unchanged, 0 skipped, 1 failed\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadWhole(root + "/sub/b.html"), kConverted);
}

TEST_F(HostileNames, PlantedLinksAreNotWrittenThrough) {
  // Links where the conversion puts FILE.TMP and FILE.BAK, and a page that is itself a link:
  // nothing outside the folder may change.
  const std::string outside = dir / "outside";
  test::MakeFolder(outside);
  for (const char* victim : {"/bak-target", "/tmp-target", "/real.html"}) {
    WriteFile(outside + victim, kPage);
  }
  WriteFile(root + "/page.html", kPage);
  ASSERT_EQ(::symlink((outside + "/bak-target").c_str(), (root + "/page.html.BAK").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/tmp-target").c_str(), (root + "/page.html.TMP").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/real.html").c_str(), (root + "/linked.html").c_str()), 0);

  const RunResult run = Convert({root});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(run.out, "failed: " + root +
                         "/linked.html: link leads outside the folder being converted\n"
                         "converted: " +
                         root + "/page.html\n1 converted, 0 unchanged, 0 skipped, 1 failed\n");
  for (const char* victim : {"/bak-target", "/tmp-target", "/real.html"}) {
    EXPECT_EQ(ReadWhole(outside + victim), kPage) << victim << " was written through a link";
  }
  EXPECT_EQ(Names(outside), (std::vector<std::string>{"bak-target", "real.html", "tmp-target"}));
  EXPECT_EQ(ReadWhole(root + "/page.html"), kConverted);
  EXPECT_EQ(ReadWhole(root + "/page.html.BAK"), kPage);
  EXPECT_EQ(std::filesystem::read_symlink(root + "/linked.html"), outside + "/real.html");
  EXPECT_EQ(Names(root), (std::vector<std::string>{"linked.html", "page.html", "page.html.BAK"}));
}

// A folder run stays inside the folder given: links to folders outside it, even under a name a
// walk might take for a file, are reported and not followed; a link named on the command line
// has its page converted where it is.
TEST_F(HostileNames, LinksOutOfTheTreeAreReportedNotFollowed) {
  const std::string other = dir / "other";
  test::MakeFolder(other);
  WriteFile(other + "/p.html", kPage);
  WriteFile(root + "/a.html", kPage);
  ASSERT_EQ(::symlink("../other", (root + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("../other", (root + "/x.html.BAK").c_str()), 0);

  RunResult run = Convert({root});
  EXPECT_EQ(run.exitCode, 1);
  const std::string reason = ": link leads outside the folder being converted\n";
  EXPECT_EQ(run.out, "converted: " + root + "/a.html\nfailed: " + root + "/link" + reason +
                         "failed: " + root + "/x.html.BAK" + reason +
                         "1 converted, 0 unchanged, 0 skipped, 2 failed\n");
  EXPECT_EQ(ReadWhole(other + "/p.html"), kPage);
  EXPECT_EQ(Names(other), std::vector<std::string>{"p.html"});

  ASSERT_EQ(::symlink("../other/p.html", (root + "/named.html").c_str()), 0);
  run = Convert({root + "/named.html"});
  EXPECT_EQ(run.out,
            "converted: " + root + "/named.html\n1 converted, 0 unchanged, 0 skipped, 0 failed\n");
  EXPECT_EQ(ReadWhole(other + "/p.html"), kConverted);
  EXPECT_EQ(ReadWhole(other + "/p.html.BAK"), kPage);
  EXPECT_EQ(std::filesystem::read_symlink(root + "/named.html"), "../other/p.html");
  EXPECT_FALSE(test::Exists(root + "/named.html.BAK"));
}

// Tests of names and order only: on a RAM file system where there is one.
class HostileTrees : public HostileNames {
 protected:
  HostileTrees() : HostileNames(test::RamFolder()) {}
};

TEST_F(HostileTrees, TreeDeeperThanThePathLimit) {
  // Each level adds "/d": a few levels past the one whose path no longer fits. The walk reaches
  // every page, the deepest too.
  const int kDepth = static_cast<int>((PATH_MAX - root.size()) / 2) + 3;
  const std::vector<int> pageDepths = {1, 100, 1000, kDepth};
  {
    Fd fd = Open(root);
    for (int depth = 1; depth <= kDepth; ++depth) {
      fd = MakeAndEnter(fd, "d");
      if (std::find(pageDepths.begin(), pageDepths.end(), depth) != pageDepths.end()) {
        robustness::WriteAt(fd.get(), "f.html", kPage);
      }
    }
  }
  std::string expected;
  std::string path = root;
  for (int depth = 1; depth <= kDepth; ++depth) {
    path += "/d";
    if (std::find(pageDepths.begin(), pageDepths.end(), depth) != pageDepths.end()) {
      expected += "converted: " + path + "/f.html\n";
    }
  }
  ASSERT_GE(path.size(), static_cast<std::size_t>(PATH_MAX));
  expected += "4 converted, 0 unchanged, 0 skipped, 0 failed\n";

  const RunResult run = Convert({root});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
}

TEST_F(HostileTrees, FolderOfAHundredThousandFiles) {
  constexpr int kFiles = 100000;
  std::string expected;
  {
    Fd fd = Open(root);
    char name[32];
    for (int i = 0; i < kFiles; ++i) {
      std::snprintf(name, sizeof name, "p%06d.html", i);
      // One page in a hundred has something to convert.
      const bool convertible = i % 100 == 0;
      robustness::WriteAt(fd.get(), name, convertible ? kPage : "plain\n");
      expected += (convertible ? "converted: " : "unchanged: ") + root + "/" + name + "\n";
    }
  }
  expected += "1000 converted, 99000 unchanged, 0 skipped, 0 failed\n";
  const RunResult run = Convert({root});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out == expected) << "the lines differ; first " << run.out.substr(0, 200);
  Fd fd = Open(root);
  char name[32];
  for (int i = 0; i < kFiles; i += 100) {
    std::snprintf(name, sizeof name, "p%06d.html", i);
    EXPECT_EQ(robustness::ReadAt(fd.get(), name), kConverted) << name;
  }
  EXPECT_EQ(robustness::NamesAt(fd.get()).size(), kFiles + 1000u);
}

}  // namespace
}  // namespace veltorin
