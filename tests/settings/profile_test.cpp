/*
 * Checks reading and saving single values in the INI settings file, on real files in temporary
 * folders. Reads must give the stored text or the caller's default. Saves must change one line,
 * keep the other bytes, and answer "1", or answer "0" and leave the old file whole. Tables of rows
 * cover the text format, and separate tests cover odd file kinds, refused text, failing writes,
 * permission bits and links. Tests that could hang or that change limits or the user do so in a
 * forked child, which hands its outcome back as an exit code.
 */
#include "settings/profile.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The names in a folder, to show that no scratch file was left behind.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The iterator promises no order, and callers compare the result with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A link is followed, so this is the mode of the file it leads to. If stat fails, the failure is
// recorded and the zeroed struct gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Runs `body` in a forked child and returns its exit code (-1 when it did not exit normally).
int RunInChild(const std::function<int()>& body) {
  // The child leaves through _exit, so it neither unwinds into the caller's test nor runs exit
  // handlers, and the temporary folder stays for the parent to check.
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  // A child ended by a signal, such as an alarm, did not exit normally and is reported as -1,
  // which no exit code can equal.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Outcomes of a save tried in a child, kept apart from the codes for a setup that failed. An exit
// code carries one byte, so they have to stay between 0 and 255.
constexpr int kChildWroteZero = 10;
constexpr int kChildWroteOther = 11;
constexpr int kChildCannotDropPrivileges = 20;
constexpr int kChildCannotReadFile = 21;

// Turns the answer of a save into a number that fits an exit code. The test that may or may not
// need a child uses it on both paths, so one comparison serves both.
int WriteResultCode(const std::string& result) {
  return result == "0" ? kChildWroteZero : kChildWroteOther;
}

// The slash is added without looking at the folder's end. A folder that already ends in one gets
// two, which the system reads as one, and an empty folder leads to the root.
TEST(SettingsPathTest, AddsOneSlashWhateverTheFolderEndsWith) {
  EXPECT_EQ(SettingsPath("/opt/veltorin"), "/opt/veltorin/Veltorin.ini");
  EXPECT_EQ(SettingsPath("/opt/veltorin/"), "/opt/veltorin//Veltorin.ini");
  EXPECT_EQ(SettingsPath(""), "/Veltorin.ini");
}

// One lookup in the section "General": what the file holds, the key asked for, the default given,
// and the text that must come back.
struct ReadCase {
  const char* name;
  std::optional<std::string> file;  // none: no settings file at all
  const char* key;
  const char* defaultValue;
  const char* expected;
};
void PrintTo(const ReadCase& row, std::ostream* out) {
  *out << row.name;
}

class ProfileReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileReadTest, ReadsValueOrDefault) {
  const ReadCase& row = GetParam();
  TempDir dir;
  // The save and the read both take the full path of the file, so each test builds it once from
  // its own folder.
  const std::string ini = SettingsPath(dir.path());
  if (row.file) WriteFile(ini, *row.file);
  EXPECT_EQ(f_ProfileGetItem(ini, "General", row.key, row.defaultValue), row.expected);
}

// A value is text and is not interpreted: 01 comes back as 01 and yes as yes. Missing, empty and
// blank values all give the default, while blanks inside quotes are part of the value. Only the
// first equals sign divides a line, so Path=/srv/a=b/c= reads as /srv/a=b/c=. Names match in any
// case, the first of two equal keys wins, and a section that appears again later is searched as
// well: in SectionAgainLater the key is found under [GENERAL], after [Other].
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfileReadTest,
    testing::Values(
        ReadCase{"NoFile", std::nullopt, "Charset", "CP1252", "CP1252"},
        ReadCase{"NoSection", "[Other]\nCharset=CP1250\n", "Charset", "CP1252", "CP1252"},
        ReadCase{"NoKey", "[General]\nPath=/srv/www\n", "Charset", "CP1252", "CP1252"},
        ReadCase{"EmptyValueReadsDefault", "[General]\nExtensions=\n", "Extensions",
                 "html,htm,php,asp,aspx", "html,htm,php,asp,aspx"},
        ReadCase{"BlankValueReadsDefault", "[General]\nSubfolders=   \n", "Subfolders", "1", "1"},
        ReadCase{"EmptyValueEmptyDefault", "[General]\nPath=\n", "Path", "", ""},
        ReadCase{"FlagOne", "[General]\nBackup=1\n", "Backup", "1", "1"},
        ReadCase{"FlagZero", "[General]\nBackup=0\n", "Backup", "1", "0"},
        ReadCase{"FlagZeroOne", "[General]\nBackup=01\n", "Backup", "1", "01"},
        ReadCase{"FlagTwo", "[General]\nBackup=2\n", "Backup", "1", "2"},
        ReadCase{"FlagYes", "[General]\nBackup=yes\n", "Backup", "1", "yes"},
        ReadCase{"NamesIgnoreCase", "[gEnErAl]\nCHARSET=CP1251\n", "charset", "CP1252", "CP1251"},
        ReadCase{"ValueWithCommas", "[General]\nExtensions=html, htm,,php\n", "Extensions", "x",
                 "html, htm,,php"},
        ReadCase{"ValueWithEquals", "[General]\nPath=/srv/a=b/c=\n", "Path", "", "/srv/a=b/c="},
        ReadCase{"BlanksAroundNameAndValue", "[General]\n  Charset \t=  CP1250 \t\n", "Charset",
                 "CP1252", "CP1250"},
        ReadCase{"QuotesKeepBlanks", "[General]\nPath=\" /srv/www \"\n", "Path", "", " /srv/www "},
        ReadCase{"CrLfLines", "[General]\r\nCharset=CP1250\r\n", "Charset", "CP1252", "CP1250"},
        ReadCase{"ByteValueKept", "[General]\nPath=/srv/caf\xE9\n", "Path", "", "/srv/caf\xE9"},
        ReadCase{"Utf8BomBeforeHeader", "\xEF\xBB\xBF[General]\nCharset=CP1250\n", "Charset",
                 "CP1252", "CP1250"},
        ReadCase{"FirstOfTwoKeys", "[General]\nCharset=CP1250\nCharset=CP1251\n", "Charset",
                 "CP1252", "CP1250"},
        ReadCase{"SectionAgainLater",
                 "[General]\nPath=/a\n[Other]\nCharset=X\n[GENERAL]\n"
                 "Charset=CP1250\n",
                 "Charset", "CP1252", "CP1250"},
        ReadCase{"KeyBeforeAnySection", "Charset=CP1250\n[General]\n", "Charset", "CP1252",
                 "CP1252"},
        ReadCase{"CommentIsNoKey", "[General]\n;Charset=CP1250\n# Charset=CP1251\n", "Charset",
                 "CP1252", "CP1252"},
        ReadCase{"LastLineWithoutEnd", "[General]\nCharset=CP1250", "Charset", "CP1252", "CP1250"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// A value of 2047 bytes comes back whole. One of 2051 loses its last four, without an error and
// without falling back to the default.
TEST(ProfileReadLimitTest, ValueIsCutTo2047Bytes) {
  TempDir dir;
  const std::string ini = SettingsPath(dir.path());
  const std::string exact(2047, 'a');
  const std::string longer = std::string(2047, 'b') + "tail";
  WriteFile(ini, "[General]\nExact=" + exact + "\nLonger=" + longer + "\n");
  EXPECT_EQ(f_ProfileGetItem(ini, "General", "Exact", "d"), exact);
  EXPECT_EQ(f_ProfileGetItem(ini, "General", "Longer", "d"), std::string(2047, 'b'));
}

// Reading falls back to the default, but a save must not treat the unreadable entry as a missing
// file and put a new one in its place.
TEST(ProfileReadLimitTest, UnreadableFileReadsDefaultAndIsNotWritten) {
  TempDir dir;
  const std::string ini = SettingsPath(dir.path());
  test::MakeFolder(ini);  // a folder where the file should be: unreadable even for root
  EXPECT_EQ(f_ProfileGetItem(ini, "General", "Charset", "CP1252"), "CP1252");
  EXPECT_EQ(f_ProfileWriteItem(ini, "General", "Charset", "CP1250"), "0");
  EXPECT_TRUE(std::filesystem::is_directory(ini));
}

// What may stand under the settings file's name besides a settings file: each reads as no file
// at all, at once and without growing memory, and a save leaves it as it is.
struct HostileCase {
  const char* name;
  // Creates the entry under the settings file's name, which does not exist before.
  std::function<void(const std::string& ini)> make;
  // Tells after the save whether the same entry is still there, by its kind, its link target or
  // its bytes.
  std::function<bool(const std::string& ini)> unchanged;
};
void PrintTo(const HostileCase& row, std::ostream* out) {
  *out << row.name;
}

class ProfileHostileFileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(ProfileHostileFileTest, ReadsDefaultsAndIsNeverReplaced) {
  TempDir dir;
  const std::string ini = SettingsPath(dir.path());
  GetParam().make(ini);
  // In a child, so a read that blocks or never ends fails the test instead of hanging it.
  const int code = RunInChild([&ini] {
    ::alarm(10);
    // The peak is taken before and after, as the child starts with the memory of the test program
    // and only the growth says something about the calls.
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    // The first check that fails sets the code. The read comes first, so a file that is wrongly
    // accepted shows up as 1.
    if (f_ProfileGetItem(ini, "General", "Charset", "CP1252") != "CP1252") return 1;
    if (f_ProfileWriteItem(ini, "General", "Charset", "CP1250") != "0") return 2;
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // The peak is counted in KiB here, so 16 << 10 allows 16 MiB of growth: room for ordinary
    // work, but not for reading an endless device into memory.
    return after.ru_maxrss - before.ru_maxrss > (16 << 10) ? 3 : 0;  // KiB
  });
  EXPECT_EQ(code, 0) << "1: not the default, 2: saved, 3: memory grew, -1: hung or crashed";
  // Checked in the parent, once the child is gone, so it is the final state on disk that counts.
  EXPECT_TRUE(GetParam().unchanged(ini));
}

// One byte over the limit: the two lines take 10 + 15 = 25 bytes, the filler 1048551, and the last
// line end 1, which makes 1048577. The key stands at the start, so a reader that merely stopped at
// the limit would find CP1250 and fail the test.
const std::string kLargeSettings =
    "[General]\nCharset=CP1250\n" + std::string((1 << 20) - 25, '#') + "\n";

// Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an end. Both
// have to be turned down by their kind, not by reading them.
INSTANTIATE_TEST_SUITE_P(
    Files, ProfileHostileFileTest,
    testing::Values(
        HostileCase{"Fifo", [](const std::string& ini) { ASSERT_EQ(mkfifo(ini.c_str(), 0644), 0); },
                    [](const std::string& ini) {
                      struct stat info {};
                      // The entry itself is examined, without following a link, so a link put in
                      // its place would not pass for the FIFO.
                      return lstat(ini.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
                    }},
        HostileCase{"LinkToDevZero",
                    [](const std::string& ini) { ASSERT_EQ(symlink("/dev/zero", ini.c_str()), 0); },
                    [](const std::string& ini) {
                      // The link must still point to the device, and the device must still be one:
                      // a save through the link could have replaced either.
                      return std::filesystem::read_symlink(ini) == "/dev/zero" &&
                             std::filesystem::is_character_file("/dev/zero");
                    }},
        HostileCase{"LargerThanOneMiB",
                    [](const std::string& ini) { WriteFile(ini, kLargeSettings); },
                    [](const std::string& ini) { return ReadFile(ini) == kLargeSettings; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The other side of the limit: 25 bytes of settings, 1048550 of filler and one line end make
// exactly 1048576, which is still read.
TEST(ProfileReadLimitTest, OneMiBFileIsRead) {
  TempDir dir;
  const std::string ini = SettingsPath(dir.path());
  WriteFile(ini, "[General]\nCharset=CP1250\n" + std::string((1 << 20) - 26, '#') + "\n");
  EXPECT_EQ(f_ProfileGetItem(ini, "General", "Charset", "CP1252"), "CP1250");
}

// One save into the section "General", with the whole file before and after it.
struct WriteCase {
  const char* name;
  std::optional<std::string> before;  // none: no settings file yet
  const char* key;
  std::string value;
  // Compared byte for byte, so line ends, blanks and comments of the untouched lines are covered
  // as well.
  std::string after;
};
void PrintTo(const WriteCase& row, std::ostream* out) {
  *out << row.name;
}

class ProfileWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWriteTest, SetsKeyAndKeepsEveryOtherLine) {
  const WriteCase& row = GetParam();
  TempDir dir;
  const std::string ini = SettingsPath(dir.path());
  if (row.before) WriteFile(ini, *row.before);
  EXPECT_EQ(f_ProfileWriteItem(ini, "General", row.key, row.value), "1");
  EXPECT_EQ(ReadFile(ini), row.after);
  // A save that works leaves nothing but the settings file in the folder.
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"Veltorin.ini"});
}

// Holds what a save could trip over: the same key in another section, the key commented out, lines
// that are no settings, blanks around an equals sign, and a blank line before the next header.
const std::string kBusyFile =
    "; Veltorin settings\n"
    "\n"
    "[Editor]\n"
    "Path=/not/this/one\n"
    "  a line without an equals sign\n"
    "[General]\n"
    "Charset = CP1252   \n"
    "# Path=/commented/out\n"
    "Path=/srv/old\n"
    "=no name\n"
    "\n"
    "[Other]\n"
    "k=v\n";

// A replaced line keeps its name and the blanks around the equals sign, so saving "path" changes
// the line Path=, and "Charset = CP1252" becomes "Charset = CP1251" without its trailing blanks. A
// new key goes after the section's last line that is not blank: Backup=0 lands below "=no name"
// and above the empty line. A missing section is added at the end after a blank line, and a last
// line without an end gets one first. Added lines take the file's own line ends.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfileWriteTest,
    testing::Values(
        WriteCase{"CreatesFileAndSection", std::nullopt, "Charset", "CP1250",
                  "[General]\nCharset=CP1250\n"},
        WriteCase{"ReplaceInBusyFile", kBusyFile, "path", "/srv/new",
                  "; Veltorin settings\n\n[Editor]\nPath=/not/this/one\n"
                  "  a line without an equals sign\n[General]\nCharset = CP1252   \n"
                  "# Path=/commented/out\nPath=/srv/new\n=no name\n\n[Other]\nk=v\n"},
        WriteCase{"ReplaceKeepsNameAsWritten", kBusyFile, "Charset", "CP1251",
                  "; Veltorin settings\n\n[Editor]\nPath=/not/this/one\n"
                  "  a line without an equals sign\n[General]\nCharset = CP1251\n"
                  "# Path=/commented/out\nPath=/srv/old\n=no name\n\n[Other]\nk=v\n"},
        WriteCase{"AddAfterSectionsLastLine", kBusyFile, "Backup", "0",
                  "; Veltorin settings\n\n[Editor]\nPath=/not/this/one\n"
                  "  a line without an equals sign\n[General]\nCharset = CP1252   \n"
                  "# Path=/commented/out\nPath=/srv/old\n=no name\nBackup=0\n\n[Other]\nk=v\n"},
        WriteCase{"AddSectionAtEnd", "; note\n[Other]\nk=v\n", "Path", "/srv",
                  "; note\n[Other]\nk=v\n\n[General]\nPath=/srv\n"},
        WriteCase{"AddSectionAfterLastLineWithoutEnd", "[Other]\nk=v", "Path", "/srv",
                  "[Other]\nk=v\n\n[General]\nPath=/srv\n"},
        WriteCase{"AddToSectionWithoutFinalEnd", "[General]\nCharset=CP1250", "Path", "/srv",
                  "[General]\nCharset=CP1250\nPath=/srv\n"},
        WriteCase{"CrLfFileKeepsCrLf", "[General]\r\nCharset=CP1250\r\n[Other]\r\nk=v\r\n", "Path",
                  "/srv", "[General]\r\nCharset=CP1250\r\nPath=/srv\r\n[Other]\r\nk=v\r\n"},
        WriteCase{"ReplaceFirstOfTwoKeys", "[General]\nPath=/a\nPath=/b\n", "Path", "/c",
                  "[General]\nPath=/c\nPath=/b\n"},
        WriteCase{"ReplaceAfterUtf8Bom", "\xEF\xBB\xBF[General]\nPath=/a\n", "Path", "/c",
                  "\xEF\xBB\xBF[General]\nPath=/c\n"},
        WriteCase{"ValueWithCommasIsPlainText", "[General]\n", "Extensions", "html,htm,php",
                  "[General]\nExtensions=html,htm,php\n"},
        WriteCase{"ValueWithBlanksAtEndsIsQuoted", "[General]\n", "Path", " /srv/a b ",
                  "[General]\nPath=\" /srv/a b \"\n"},
        WriteCase{"EmptyValue", "[General]\nPath=/srv\n", "Path", "", "[General]\nPath=\n"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

class ProfileRoundTripTest : public testing::TestWithParam<std::string> {};

// A save and a read must undo each other, including any quotes the save adds. The last check shows
// that the value did not turn into a setting of its own.
TEST_P(ProfileRoundTripTest, ValueReadsBackByteForByte) {
  TempDir dir;
  const std::string ini = SettingsPath(dir.path());
  ASSERT_EQ(f_ProfileWriteItem(ini, "General", "Path", GetParam()), "1");
  EXPECT_EQ(f_ProfileGetItem(ini, "General", "Path", "default"), GetParam());
  EXPECT_EQ(f_ProfileGetItem(ini, "General", "Charset", "CP1252"), "CP1252");
}

// Blanks at the ends would be trimmed by a read, and quotes already in the value could be taken
// for added ones, so these need care on both sides. Text that looks like a comment or a header is
// harmless after the equals sign. The last value is as long as a read can return.
INSTANTIATE_TEST_SUITE_P(Values, ProfileRoundTripTest,
                         testing::Values("/srv/www", "a,b,,c", "k=v=w", " lead", "trail ",
                                         "\"quoted\"", "\"", "\"half", "; not a comment",
                                         "[General]", "caf\xE9 \xC3\xA9", "tab\tinside",
                                         std::string(2047, 'x')));

// Text that could not be read back as the same setting is turned down before the file is touched.
TEST(ProfileWriteRefusedTest, UnwritableTextReturnsZeroAndChangesNothing) {
  TempDir dir;
  const std::string ini = SettingsPath(dir.path());
  const std::string before = "[General]\nPath=/srv\n";
  WriteFile(ini, before);
  struct Refused {
    const char* section;
    const char* key;
    std::string value;
  };
  // A line break in the value would start new lines, here a second header and a Charset key. An
  // equals sign in the key would move the point where the line is divided, and a bracket in the
  // section name would end the header early. The explicit length of 4 keeps the zero byte in the
  // string, which would otherwise end after "/a".
  for (const Refused& row :
       {Refused{"General", "Path", "/a\n[General]\nCharset=evil"},
        Refused{"General", "Path", "/a\rb"}, Refused{"General", "Path", std::string("/a\0b", 4)},
        Refused{"General", "a=b", "v"}, Refused{"General", "", "v"},
        Refused{"Gen]eral", "Path", "v"}, Refused{"", "Path", "v"}}) {
    SCOPED_TRACE(std::string(row.section) + "/" + row.key);
    EXPECT_EQ(f_ProfileWriteItem(ini, row.section, row.key, row.value), "0");
    // Checked after each row, so a change is blamed on the row that made it.
    EXPECT_EQ(ReadFile(ini), before);
  }
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"Veltorin.ini"});
}

TEST(ProfileWriteFailureTest, ReadOnlyFolderReturnsZeroAndKeepsOldFile) {
  TempDir dir;
  const std::string folder = dir / "program";
  test::MakeFolder(folder);
  const std::string ini = SettingsPath(folder);
  const std::string before = "[General]\nCharset=CP1250\n";
  WriteFile(ini, before);
  // Another user must be able to read the file, or the save would fail for a different reason than
  // the one tested.
  ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
  // Done after the file is written, since nothing new can be created in the folder from here on.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

  int code = 0;
  if (geteuid() == 0) {
    // Root ignores permission bits: write as nobody, who may read but not write the folder.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Changing the user cannot be undone in this process, so it happens in a child and the test
    // program stays root.
    code = RunInChild([&] {
      // The group goes first: once the user is no longer root, the process may not change its
      // group.
      if (setgid(65534) != 0 || setuid(65534) != 0) return kChildCannotDropPrivileges;
      if (access(ini.c_str(), R_OK) != 0) return kChildCannotReadFile;
      return WriteResultCode(f_ProfileWriteItem(ini, "General", "Charset", "CP1251"));
    });
    // These codes mean that the setup is impossible on this machine, which says nothing about the
    // save, so the test is skipped and not failed.
    if (code == kChildCannotDropPrivileges) GTEST_SKIP() << "cannot switch to user nobody";
    if (code == kChildCannotReadFile) {
      GTEST_SKIP() << "user nobody cannot reach the temporary folder " << dir.path();
    }
  } else {
    code = WriteResultCode(f_ProfileWriteItem(ini, "General", "Charset", "CP1251"));
  }
  // The save must have been tried and have answered "0". A crashed child gives -1 and fails here.
  EXPECT_EQ(code, kChildWroteZero);
  EXPECT_EQ(ReadFile(ini), before);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"Veltorin.ini"});
}

TEST(ProfileWriteFailureTest, WriteFailingMidwayKeepsOldFileWhole) {
  TempDir dir;
  const std::string ini = SettingsPath(dir.path());
  const std::string before = "[General]\nCharset=CP1250\nPath=/srv/www\n";
  WriteFile(ini, before);
  // A file size limit makes the save fail part-way, as a full disk would.
  int code = RunInChild([&] {
    // Passing the limit raises this signal, which by default ends the process. Ignored, it leaves
    // the write to fail with an error that the save has to handle.
    signal(SIGXFSZ, SIG_IGN);
    // Both the soft and the hard limit are 4096 bytes. The value saved below has 10000, so the new
    // text cannot be written in full.
    struct rlimit limit {
      4096, 4096
    };
    // The code is borrowed for a limit that could not be set; the parent tells it apart from the
    // outcome of the save.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return kChildCannotDropPrivileges;
    return WriteResultCode(f_ProfileWriteItem(ini, "General", "Path", std::string(10000, 'p')));
  });
  ASSERT_NE(code, kChildCannotDropPrivileges) << "cannot set a file size limit";
  EXPECT_EQ(code, kChildWroteZero);
  // The old text must be complete, so a failed save may not have cut or partly overwritten it.
  EXPECT_EQ(ReadFile(ini), before);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"Veltorin.ini"});
}

TEST(ProfileWriteFileTest, KeepsPermissionBitsOfOldFile) {
  TempDir dir;
  const std::string ini = SettingsPath(dir.path());
  WriteFile(ini, "[General]\nPath=/a\n");
  // 0640 differs from the 0644 that a new file gets under the common umask of 022, so a save that
  // lost the old bits would be noticed.
  ASSERT_EQ(chmod(ini.c_str(), 0640), 0);
  ASSERT_EQ(f_ProfileWriteItem(ini, "General", "Path", "/b"), "1");
  EXPECT_EQ(ModeOf(ini), 0640u);
}

TEST(ProfileWriteFileTest, NewFileTakesModeLessUmask) {
  TempDir dir;
  const std::string ini = SettingsPath(dir.path());
  // The umask belongs to the whole process, and 027 takes writing from the group and everything
  // from others: 0666 becomes 0640.
  mode_t previous = umask(027);
  std::string result = f_ProfileWriteItem(ini, "General", "Path", "/b");
  // Put back before the assertion, which would leave the test early on a failure and let the
  // changed umask reach later tests.
  umask(previous);
  ASSERT_EQ(result, "1");
  EXPECT_EQ(ModeOf(ini), 0640u);
}

// The settings file may be a link into another folder. The save has to change the target and leave
// the link a link, not put a plain file in its place.
TEST(ProfileWriteFileTest, WritesThroughLinkToItsTarget) {
  TempDir dir;
  test::MakeFolder(dir / "real");
  test::MakeFolder(dir / "program");
  const std::string target = dir / "real/settings.ini";
  const std::string ini = SettingsPath(dir / "program");
  WriteFile(target, "[General]\nPath=/a\n");
  std::filesystem::create_symlink(target, ini);
  ASSERT_EQ(f_ProfileWriteItem(ini, "General", "Path", "/b"), "1");
  EXPECT_TRUE(std::filesystem::is_symlink(ini));
  EXPECT_EQ(ReadFile(target), "[General]\nPath=/b\n");
  // The target's folder is the one to look at, as a scratch file for replacing the target would be
  // expected beside it.
  EXPECT_EQ(Entries(dir / "real"), std::vector<std::string>{"settings.ini"});
}

// A save does not create the folder it needs; it answers "0", and making the folder beforehand is
// up to the caller.
TEST(ProfileWriteFileTest, MissingFolderReturnsZero) {
  TempDir dir;
  EXPECT_EQ(f_ProfileWriteItem(SettingsPath(dir / "missing"), "General", "Path", "/b"), "0");
}

}  // namespace
}  // namespace veltorin
