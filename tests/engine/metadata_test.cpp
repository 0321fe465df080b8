// What a conversion keeps besides the bytes: owner, group, mode, ACL and extended attributes;
// what it says about the names it cannot keep; and that it changes nothing when another program
// changed the file while it was being converted.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "engine/convert_file.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr uid_t kDaemon = 1;

struct YesPrompter : Prompter {
  bool ConvertAnyway(const UnknownByte&) override { return true; }
};

// A POSIX access ACL in the form the kernel keeps it in the attribute system.posix_acl_access:
// owner rw-, user `named` rw-, owning group `group`, mask rw-, others nothing.
std::string AclWithNamedUser(uid_t named, unsigned group) {
  std::string acl;
  auto put = [&acl](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);  // version
  const std::uint32_t undefined = 0xFFFFFFFF;
  const std::uint32_t entries[][3] = {{0x01, 6, undefined},
                                      {0x02, 6, named},
                                      {0x04, group, undefined},
                                      {0x10, 6, undefined},
                                      {0x20, 0, undefined}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

std::map<std::string, std::string> Attributes(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t length = ::getxattr(path.c_str(), names + at, value, sizeof value);
    if (length >= 0) attributes[names + at].assign(value, static_cast<std::size_t>(length));
  }
  return attributes;
}

void SetAttribute(const std::string& path, const char* name, const std::string& value) {
  ASSERT_EQ(::setxattr(path.c_str(), name, value.data(), value.size(), 0), 0)
      << name << " on " << path << ": " << std::strerror(errno);
}

// The process may not give a file away, but may give it a group of its own (an ordinary user
// converting a file of its group).
class NoOwnerChange : public FileSystem {
 public:
  bool SetOwner(const FileHandle& file, const std::string& path, uid_t owner,
                gid_t group) override {
    if (owner != static_cast<uid_t>(-1)) return false;
    return FileSystem::SetOwner(file, path, owner, group);
  }
};

// No hard links: the backup is a copy, which must keep the same as the converted file.
class NoLinks : public FileSystem {
 public:
  bool Link(const Place&, const Place&) override { return false; }
};

struct MetadataCase {
  const char* name;
  std::function<void(const TempDir& dir, const std::string& file)> arrange;
  uid_t owner;
  gid_t group;
  mode_t mode;
  std::function<std::unique_ptr<FileSystem>()> makeFs = [] {
    return std::make_unique<FileSystem>();
  };
};

class KeepsMetadata : public testing::TestWithParam<MetadataCase> {};

// The converted file ends with the original's owner, group, mode
// and extended attributes, as far as the process may set them.
TEST_P(KeepsMetadata, AsTheOriginalHadThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to own files by other users";
  const MetadataCase& c = GetParam();
  TempDir dir;
  test::MakeFolder(dir / "site");
  const std::string file = dir / "site/page.html";
  WriteFile(file, "caf\xE9");
  c.arrange(dir, file);
  const std::map<std::string, std::string> attributes = Attributes(file);
  struct stat original {};
  ASSERT_EQ(::stat(file.c_str(), &original), 0);

  std::unique_ptr<FileSystem> fs = c.makeFs();
  EntityTable table;
  ASSERT_TRUE(table.Add("233", "&eacute;"));
  const FixedOptions options(true, false, "");
  YesPrompter yes;
  const Outcome outcome = ConvertInPlace(*fs, table, options, yes, fs->PlaceOfFile(file), file);
  ASSERT_TRUE(std::holds_alternative<Converted>(outcome))
      << (std::holds_alternative<Failed>(outcome) ? std::get<Failed>(outcome).error.what() : "");
  ASSERT_EQ(ReadFile(file), "caf&eacute;");
  struct stat info {};
  ASSERT_EQ(::lstat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, c.owner);
  EXPECT_EQ(info.st_gid, c.group);
  EXPECT_EQ(info.st_mode & 07777, c.mode);
  EXPECT_EQ(Attributes(file), attributes);
  // The backup is the original, or a copy that keeps all of it.
  ASSERT_EQ(::lstat((file + ".BAK").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, original.st_uid);
  EXPECT_EQ(info.st_gid, original.st_gid);
  EXPECT_EQ(info.st_mode, original.st_mode);
  EXPECT_EQ(Attributes(file + ".BAK"), attributes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepsMetadata,
    testing::Values(
        MetadataCase{"OwnerAndGroup",
                     [](const TempDir&, const std::string& file) {
                       ASSERT_EQ(::chown(file.c_str(), kNobody, kNogroup), 0);
                       ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
                     },
                     kNobody, kNogroup, 0640},
        MetadataCase{"SetIdBitsWithTheirOwner",
                     [](const TempDir&, const std::string& file) {
                       ASSERT_EQ(::chown(file.c_str(), kNobody, kNogroup), 0);
                       ASSERT_EQ(::chmod(file.c_str(), 06755), 0);
                     },
                     kNobody, kNogroup, 06755},
        MetadataCase{"OwnerNotPermittedDropsSetIdBits",
                     [](const TempDir&, const std::string& file) {
                       ASSERT_EQ(::chown(file.c_str(), kNobody, kNogroup), 0);
                       ASSERT_EQ(::chmod(file.c_str(), 06750), 0);
                     },
                     0, kNogroup, 0750, [] { return std::make_unique<NoOwnerChange>(); }},
        MetadataCase{"AclWithNamedUser",
                     [](const TempDir&, const std::string& file) {
                       SetAttribute(file, "system.posix_acl_access", AclWithNamedUser(kDaemon, 4));
                     },
                     0, 0, 0660},
        MetadataCase{"UserAttributes",
                     [](const TempDir&, const std::string& file) {
                       SetAttribute(file, "user.origin", "upload");
                       SetAttribute(file, "user.empty", "");
                     },
                     0, 0, 0644},
        MetadataCase{"FolderDefaultAclNotAdded",
                     [](const TempDir& dir, const std::string& file) {
                       ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
                       // New files in the folder get this ACL; the original has none.
                       SetAttribute(dir / "site", "system.posix_acl_default",
                                    AclWithNamedUser(kDaemon, 6));
                     },
                     0, 0, 0644},
        MetadataCase{"BackupCopyWithoutHardLinks",
                     [](const TempDir&, const std::string& file) {
                       ASSERT_EQ(::chown(file.c_str(), kNobody, kNogroup), 0);
                       SetAttribute(file, "system.posix_acl_access", AclWithNamedUser(kDaemon, 4));
                       SetAttribute(file, "user.origin", "upload");
                     },
                     kNobody, kNogroup, 0660, [] { return std::make_unique<NoLinks>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// An attribute that cannot be given to the new file fails the conversion, naming it, and the
// file stays as it was.
TEST(KeepsMetadataOrFails, AttributeThatCannotBeKept) {
  class RefusesUserAttributes : public FileSystem {
   public:
    void SetAttribute(const FileHandle& file, const std::string& path, const std::string& name,
                      const std::string& value) override {
      if (name.rfind("user.", 0) == 0) {
        // What the real step reports when the system refuses.
        throw FsError(FsOp::SetAttribute, path,
                      std::make_error_code(std::errc::operation_not_permitted),
                      "cannot keep extended attribute " + name);
      }
      FileSystem::SetAttribute(file, path, name, value);
    }
  } fs;
  TempDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, "caf\xE9");
  if (::setxattr(file.c_str(), "user.origin", "upload", 6, 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  }
  EntityTable table;
  ASSERT_TRUE(table.Add("233", "&eacute;"));
  const FixedOptions options(true, false, "");
  YesPrompter yes;
  const Outcome outcome = ConvertInPlace(fs, table, options, yes, fs.PlaceOfFile(file), file);
  ASSERT_TRUE(std::holds_alternative<Failed>(outcome));
  const FileError& error = std::get<Failed>(outcome).error;
  EXPECT_EQ(error.path, file);
  EXPECT_EQ(error.reason(), "cannot keep extended attribute user.origin: Operation not permitted");
  EXPECT_EQ(ReadFile(file), "caf\xE9");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A file with other names: the converted text is a new file under this name; the other names
// keep the original, and the outcome says how many there are.
TEST(OtherNames, KeepTheOriginalAndAreCounted) {
  TempDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, "caf\xE9");
  ASSERT_EQ(::link(file.c_str(), (dir / "copy.html").c_str()), 0);
  ASSERT_EQ(::link(file.c_str(), (dir / "old.txt").c_str()), 0);
  FileSystem fs;
  EntityTable table;
  ASSERT_TRUE(table.Add("233", "&eacute;"));
  YesPrompter yes;
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "one file");
    const FixedOptions options(!batch, false, "");
    Outcome outcome;
    if (batch) {
      std::vector<BatchFile> files{{fs.PlaceOfFile(file), file, &table, &yes, &options, {}}};
      ConvertBatch(fs, files);
      outcome = files[0].outcome;
    } else {
      outcome = ConvertInPlace(fs, table, options, yes, fs.PlaceOfFile(file), file);
    }
    ASSERT_TRUE(std::holds_alternative<Converted>(outcome));
    EXPECT_EQ(std::get<Converted>(outcome).otherNames, 2u);
    EXPECT_EQ(ReadFile(file), "caf&eacute;");
    EXPECT_EQ(ReadFile(dir / "copy.html"), "caf\xE9");
    EXPECT_EQ(ReadFile(dir / "old.txt"), "caf\xE9");
    // The three names of one file again.
    ::unlink((dir / "page.html.BAK").c_str());
    ::unlink(file.c_str());
    ASSERT_EQ(::link((dir / "copy.html").c_str(), file.c_str()), 0);
  }
}

// What another program does to the file while it is being converted.
struct ChangeCase {
  const char* name;
  std::function<void(const std::string& file)> change;
  std::string after;  // FILE's bytes afterwards: the other program's
};

const std::string kOriginal = std::string(100 << 10, 'a') + "caf\xE9 \x81" + std::string(5000, 'b');

// Past the first read and the bytes to convert, so the conversion goes on after the cut.
constexpr off_t kTruncatedSize = (100 << 10) + 1000;

void SetOldTime(const std::string& path) {
  const struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

const ChangeCase kChanges[] = {
    {"ReplacedByRename",
     [](const std::string& file) {
       WriteFile(file + ".new", "new page");
       ASSERT_EQ(::rename((file + ".new").c_str(), file.c_str()), 0);
     },
     "new page"},
    {"RewrittenInPlaceSameSize",
     [](const std::string& file) {
       std::string edited = kOriginal;
       edited[0] = 'X';
       FILE* out = std::fopen(file.c_str(), "r+");
       ASSERT_NE(out, nullptr);
       ASSERT_EQ(std::fwrite(edited.data(), 1, edited.size(), out), edited.size());
       std::fclose(out);
     },
     "X" + kOriginal.substr(1)},
    {"Truncated",
     [](const std::string& file) { ASSERT_EQ(::truncate(file.c_str(), kTruncatedSize), 0); },
     kOriginal.substr(0, kTruncatedSize)},
    {"Appended",
     [](const std::string& file) {
       FILE* out = std::fopen(file.c_str(), "a");
       ASSERT_NE(out, nullptr);
       std::fputs("more", out);
       std::fclose(out);
     },
     kOriginal + "more"},
};

// Changes the file during the question about byte 0x81, or during the first read.
struct ChangingPrompter : Prompter {
  std::function<void()> change;
  bool ConvertAnyway(const UnknownByte&) override {
    if (change) std::exchange(change, nullptr)();
    return true;
  }
};
class ChangingReads : public FileSystem {
 public:
  std::function<void()> change;
  std::size_t Read(const FileHandle& file, const std::string& path, char* buffer,
                   std::size_t size) override {
    const std::size_t got = FileSystem::Read(file, path, buffer, size);
    if (change) std::exchange(change, nullptr)();
    return got;
  }
};

class ChangedWhileConverting
    : public testing::TestWithParam<std::tuple<ChangeCase, bool /*during read*/, bool /*batch*/>> {
};

TEST_P(ChangedWhileConverting, ChangesNothingAndFails) {
  const auto& [c, duringRead, batch] = GetParam();
  TempDir dir;
  const std::string file = dir / "page.html";
  WriteFile(file, kOriginal);
  SetOldTime(file);
  WriteFile(file + ".BAK", "older backup");
  ChangingReads fs;
  ChangingPrompter prompter;
  (duringRead ? fs.change : prompter.change) = [&c, &file] { c.change(file); };
  EntityTable table;
  ASSERT_TRUE(table.Add("233", "&eacute;"));
  const FixedOptions options(true, false, "");

  Outcome outcome;
  if (batch) {
    std::vector<BatchFile> files{{fs.PlaceOfFile(file), file, &table, &prompter, &options, {}}};
    ConvertBatch(fs, files);
    outcome = files[0].outcome;
  } else {
    outcome = ConvertInPlace(fs, table, options, prompter, fs.PlaceOfFile(file), file);
  }
  ASSERT_TRUE(std::holds_alternative<Failed>(outcome));
  const FileError& error = std::get<Failed>(outcome).error;
  EXPECT_EQ(error.path, file);
  EXPECT_EQ(error.reason(), "changed while being converted");
  EXPECT_TRUE(ReadFile(file) == c.after);
  EXPECT_EQ(ReadFile(file + ".BAK"), "older backup");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"page.html", "page.html.BAK"}));
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedWhileConverting,
                         testing::Combine(testing::ValuesIn(kChanges), testing::Bool(),
                                          testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_DuringRead" : "_DuringQuestion") +
                                  (std::get<2>(info.param) ? "_Batch" : "_OneFile");
                         });

}  // namespace
}  // namespace veltorin
