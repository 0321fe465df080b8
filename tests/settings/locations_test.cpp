/*
 * Checks where the program looks for its charset tables and settings file, from pure choices up to
 * real folders. The first two suites pass strings, a set of folders or a flag to the choosing
 * functions, so they need no files. The third builds small layouts in a temporary folder and runs
 * FindProgramLocations on them, in a child with another identity where root would hide a read-only
 * folder. The last tests let MakeSettingsFolder act on such a result. The cases are rows of a
 * table, and the name of a row becomes part of its test's name, so it must be unique within its
 * suite and hold no spaces or punctuation.
 */
#include "settings/locations.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "settings/profile.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::MakeFolder;
using test::TempDir;
using test::WriteFile;

// Where the tables are looked for, with the folders that exist given as a set.
struct CharsetCase {
  const char* name;
  std::string programFolder;
  UserEnvironment env;
  // Stands in for the disk: a path exists exactly when it is in this set.
  std::set<std::string> folders;
  // The full list expected, in order of preference, whether or not the folders exist.
  std::vector<std::string> candidates;
  std::string chosen;
};

// GoogleTest finds this by the type of its argument, so it must stay in the namespace of the row
// type. Without it a failure would show the row as raw bytes.
void PrintTo(const CharsetCase& row, std::ostream* out) {
  *out << row.name;
}

class CharsetFolderTest : public testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetFolderTest, LooksInOrderAndTakesTheFirstFolder) {
  const CharsetCase& row = GetParam();
  const std::vector<std::string> candidates = CharsetFolderCandidates(row.programFolder, row.env);
  EXPECT_EQ(candidates, row.candidates);
  // The chooser gets the list just computed, not the expected one, so a wrong order can fail both
  // checks. The count is 0 or 1 and serves as the yes or no of the existence test.
  EXPECT_EQ(ChooseCharsetFolder(candidates,
                                [&](const std::string& path) { return row.folders.count(path); }),
            row.chosen);
}

// The fields are the home folder, the XDG data folder and the XDG config folder, in that order; an
// empty one means it is not set.
const UserEnvironment kUser{"/home/u", "", ""};
// Expected for the program folder /usr/bin: beside the program, then the user's data folder, then
// share under the parent folder /usr.
const std::vector<std::string> kInstalled{
    "/usr/bin/charset", "/home/u/.local/share/veltorin/charset", "/usr/share/veltorin/charset"};

// The first three rows take away one folder at a time, so the choice moves down the list; with
// none left the last candidate is still returned, not an empty path. An absolute data folder
// replaces the one under the home folder, while the relative "data" is passed over even though the
// set contains it. Without a home the list has two entries. For a program in "/" the parent is "/"
// again, and the paths must not begin with a double slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, CharsetFolderTest,
    testing::Values(CharsetCase{"BesideTheProgramComesFirst",
                                "/usr/bin",
                                kUser,
                                {"/usr/bin/charset", "/home/u/.local/share/veltorin/charset",
                                 "/usr/share/veltorin/charset"},
                                kInstalled,
                                "/usr/bin/charset"},
                    CharsetCase{
                        "TheUsersCopyBeforeTheInstalledOne",
                        "/usr/bin",
                        kUser,
                        {"/home/u/.local/share/veltorin/charset", "/usr/share/veltorin/charset"},
                        kInstalled,
                        "/home/u/.local/share/veltorin/charset"},
                    CharsetCase{"TheInstalledOne",
                                "/usr/bin",
                                kUser,
                                {"/usr/share/veltorin/charset"},
                                kInstalled,
                                "/usr/share/veltorin/charset"},
                    CharsetCase{"NoneExistsTheLastIsTaken",
                                "/usr/bin",
                                kUser,
                                {},
                                kInstalled,
                                "/usr/share/veltorin/charset"},
                    CharsetCase{"XdgDataHomeReplacesTheDefault",
                                "/opt/v/bin",
                                {"/home/u", "/data", ""},
                                {"/home/u/.local/share/veltorin/charset", "/data/veltorin/charset"},
                                {"/opt/v/bin/charset", "/data/veltorin/charset",
                                 "/opt/v/share/veltorin/charset"},
                                "/data/veltorin/charset"},
                    CharsetCase{"ARelativeXdgDataHomeIsIgnored",
                                "/opt/v/bin",
                                {"/home/u", "data", ""},
                                {"data/veltorin/charset", "/home/u/.local/share/veltorin/charset"},
                                {"/opt/v/bin/charset", "/home/u/.local/share/veltorin/charset",
                                 "/opt/v/share/veltorin/charset"},
                                "/home/u/.local/share/veltorin/charset"},
                    CharsetCase{"NoHomeNoUsersFolder",
                                "/usr/bin",
                                {"", "", ""},
                                {"/usr/share/veltorin/charset"},
                                {"/usr/bin/charset", "/usr/share/veltorin/charset"},
                                "/usr/share/veltorin/charset"},
                    CharsetCase{"AProgramInTheRootFolder",
                                "/",
                                kUser,
                                {},
                                {"/charset", "/home/u/.local/share/veltorin/charset",
                                 "/share/veltorin/charset"},
                                "/share/veltorin/charset"}),
    [](const testing::TestParamInfo<CharsetCase>& info) { return info.param.name; });

struct SettingsCase {
  const char* name;
  UserEnvironment env;
  // Whether the program's folder can be written to, given as a plain flag so that no real
  // permissions are involved.
  bool besideWritable;
  std::string file;
};

void PrintTo(const SettingsCase& row, std::ostream* out) {
  *out << row.name;
}

class SettingsFileTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsFileTest, BesideTheProgramOrInTheUsersConfigFolder) {
  const SettingsCase& row = GetParam();
  EXPECT_EQ(ChooseSettingsFile("/opt/v", row.env, row.besideWritable), row.file);
}

// A writable program folder wins over the user's folders. Otherwise an absolute XDG config folder
// is used, even without a home, and a relative one falls back to .config in the home. With
// neither, the file stays beside the program although the flag says it is not writable, because
// there is no other place to name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileTest,
    testing::Values(
        SettingsCase{"WritableProgramFolder", kUser, true, "/opt/v/Veltorin.ini"},
        SettingsCase{"ReadOnlyProgramFolder", kUser, false,
                     "/home/u/.config/veltorin/Veltorin.ini"},
        SettingsCase{"XdgConfigHome", {"/home/u", "", "/cfg"}, false, "/cfg/veltorin/Veltorin.ini"},
        SettingsCase{
            "XdgConfigHomeWithoutHome", {"", "", "/cfg"}, false, "/cfg/veltorin/Veltorin.ini"},
        SettingsCase{"ARelativeXdgConfigHomeIsIgnored",
                     {"/home/u", "", "cfg"},
                     false,
                     "/home/u/.config/veltorin/Veltorin.ini"},
        SettingsCase{"NoHomeAtAllStaysBeside", {"", "", ""}, false, "/opt/v/Veltorin.ini"}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// Real layouts in a temporary folder, a prefix with bin/ as the program's folder and the user's
// home in home/. Paths are relative to the temporary folder.
struct LayoutCase {
  const char* name;
  std::vector<std::string> folders;
  std::vector<std::string> files;
  // Takes the write permission from bin once the layout is complete.
  bool readOnlyBin;
  // The expected results, relative like the inputs. Whether a settings folder has to be made is
  // not listed, since it follows from the settings file: only bin/Veltorin.ini needs none.
  std::string charsetFolder;
  std::string settingsFile;
};

void PrintTo(const LayoutCase& row, std::ostream* out) {
  *out << row.name;
}

class ProgramLocationsTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(ProgramLocationsTest, FindsTheTablesAndTheSettings) {
  const LayoutCase& row = GetParam();
  TempDir root;
  MakeFolder(root / "bin");
  MakeFolder(root / "home");
  // Folders come before files, as a file may lie in one of them, and the mode change comes last,
  // because an ordinary user could not create anything in bin after it.
  for (const auto& folder : row.folders) MakeFolder(root / folder);
  for (const auto& file : row.files) WriteFile(root / file, "");
  if (row.readOnlyBin) {
    ASSERT_EQ(::chmod((root / "bin").c_str(), 0555), 0);
  }

  // Gives one yes or no instead of using EXPECT, because a failure recorded in the forked child
  // would be lost with it; the answer travels as the exit code.
  auto expected = [&](const ProgramLocations& found) {
    return found.charsetFolder == root / row.charsetFolder &&
           found.settingsFile == root / row.settingsFile &&
           found.makeSettingsFolder == (row.settingsFile != "bin/Veltorin.ini") &&
           found.triedCharsetFolders ==
               std::vector<std::string>{root / "bin/charset",
                                        root / "home/.local/share/veltorin/charset",
                                        root / "share/veltorin/charset"};
  };
  if (row.readOnlyBin && ::geteuid() == 0) {
    // Root writes into any folder: the look-up runs as user nobody, as an ordinary user would.
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    // A separate process is needed since a process that has given up root cannot take it back, and
    // the parent still has to restore the mode of bin.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        ::_exit(20);
      }
      // Temporary folders may lie below a folder closed to others. That says nothing about the
      // look-up, so it gets its own code, 21, next to 20 for a failed switch and 1 for wrong
      // locations. _exit also runs no destructors, so the child's copy of `root` leaves the folder
      // alone.
      if (::access(root.path().c_str(), X_OK) != 0) ::_exit(21);
      ::_exit(expected(FindProgramLocations(root / "bin", {root / "home", "", ""})) ? 0 : 1);
    }
    int status = 0;
    // The child must be done before bin gets its mode back, or it could find the folder writable.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod((root / "bin").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 20) GTEST_SKIP() << "cannot switch to user nobody";
    if (WEXITSTATUS(status) == 21) GTEST_SKIP() << "user nobody cannot reach " << root.path();
    EXPECT_EQ(WEXITSTATUS(status), 0) << "as user nobody, the locations differ";
    // The checks below must not run here: as root this process could write into bin despite its
    // mode, and the expected settings file would not match.
    return;
  }

  // The home folder is passed in, so the real environment of whoever runs the tests plays no part.
  // The mode is put back before the checks.
  const ProgramLocations found = FindProgramLocations(root / "bin", {root / "home", "", ""});
  ::chmod((root / "bin").c_str(), 0755);

  EXPECT_EQ(found.charsetFolder, root / row.charsetFolder);
  EXPECT_EQ(found.settingsFile, root / row.settingsFile);
  EXPECT_EQ(found.makeSettingsFolder, row.settingsFile != "bin/Veltorin.ini");
  // The same three folders are expected in each layout, including those that do not exist.
  EXPECT_EQ(
      found.triedCharsetFolders,
      (std::vector<std::string>{root / "bin/charset", root / "home/.local/share/veltorin/charset",
                                root / "share/veltorin/charset"}));
  // Ties the combined check to the single ones above, which show what differs; if they drifted
  // apart, the run in the child would test something else.
  EXPECT_TRUE(expected(found));
}

// Writability alone does not put the settings beside the program. In these rows bin must also hold
// a charset folder or already contain Veltorin.ini; an empty file named charset does not count.
// The read-only row has its tables in bin and is still sent to the home folder for the settings.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramLocationsTest,
    testing::Values(LayoutCase{"PortableFolder",
                               {"bin/charset", "share/veltorin/charset"},
                               {},
                               false,
                               "bin/charset",
                               "bin/Veltorin.ini"},
                    // A writable folder of programs such as ~/.local/bin is not the program's own.
                    LayoutCase{"InstalledIntoAWritablePrefix",
                               {"share/veltorin/charset"},
                               {},
                               false,
                               "share/veltorin/charset",
                               "home/.config/veltorin/Veltorin.ini"},
                    LayoutCase{"SettingsAlreadyBesideTheProgram",
                               {"share/veltorin/charset"},
                               {"bin/Veltorin.ini"},
                               false,
                               "share/veltorin/charset",
                               "bin/Veltorin.ini"},
                    LayoutCase{"TheUsersTables",
                               {"home/.local/share/veltorin/charset", "share/veltorin/charset"},
                               {},
                               false,
                               "home/.local/share/veltorin/charset",
                               "home/.config/veltorin/Veltorin.ini"},
                    LayoutCase{"AFileNamedCharsetIsNoFolder",
                               {"share/veltorin/charset"},
                               {"bin/charset"},
                               false,
                               "share/veltorin/charset",
                               "home/.config/veltorin/Veltorin.ini"},
                    LayoutCase{"NoTablesAnywhere",
                               {},
                               {},
                               false,
                               "share/veltorin/charset",
                               "home/.config/veltorin/Veltorin.ini"},
                    LayoutCase{"ReadOnlyProgramFolder",
                               {"bin/charset"},
                               {},
                               true,
                               "bin/charset",
                               "home/.config/veltorin/Veltorin.ini"}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Drops the file type and keeps the permission bits with setuid, setgid and sticky: a folder
  // with 040755 gives 0755. If stat fails, the zeroed struct gives 0.
  return info.st_mode & 07777;
}

TEST(MakeSettingsFolderTest, MakesTheMissingFoldersPrivateAndLeavesOthersAlone) {
  TempDir root;
  MakeFolder(root / "home");
  // Sets a known mode whatever the umask is, so that the check below can tell that an existing
  // folder is left as it was.
  ASSERT_EQ(::chmod((root / "home").c_str(), 0755), 0);
  // bin is never created here, so it holds neither tables nor settings and the look-up goes to the
  // home folder.
  const ProgramLocations found = FindProgramLocations(root / "bin", {root / "home", "", ""});
  ASSERT_EQ(found.settingsFile, root / "home/.config/veltorin/Veltorin.ini");

  ASSERT_TRUE(MakeSettingsFolder(found));
  EXPECT_EQ(ModeOf(root / "home"), 0755u);
  EXPECT_EQ(ModeOf(root / "home/.config"), 0700u);
  EXPECT_EQ(ModeOf(root / "home/.config/veltorin"), 0700u);
  // Writing an item shows that the new folder can really be used. It is read back after the second
  // call, which must succeed on existing folders and keep their contents.
  EXPECT_EQ(f_ProfileWriteItem(found.settingsFile, kSettingsSection, "Path", "/a"), "1");
  EXPECT_TRUE(MakeSettingsFolder(found));  // again: nothing to make
  EXPECT_EQ(f_ProfileGetItem(found.settingsFile, kSettingsSection, "Path", ""), "/a");
}

TEST(MakeSettingsFolderTest, FailsWhereAFileStandsInTheWay) {
  TempDir root;
  // With an ordinary file in the place of the home folder, no folder can be made below it, and the
  // call has to report that by returning false.
  WriteFile(root / "home", "");
  const ProgramLocations found = FindProgramLocations(root / "bin", {root / "home", "", ""});
  EXPECT_FALSE(MakeSettingsFolder(found));
}

TEST(MakeSettingsFolderTest, ThePortableLayoutMakesNothing) {
  // Built from a folder alone, the locations all lie in that folder and only one charset folder is
  // tried. The path does not exist, so the true result at the end shows that having nothing to
  // make counts as success and that the program's folder itself is not required.
  const ProgramLocations portable("/nonexistent/program");
  EXPECT_EQ(portable.charsetFolder, "/nonexistent/program/charset");
  EXPECT_EQ(portable.settingsFile, "/nonexistent/program/Veltorin.ini");
  EXPECT_EQ(portable.triedCharsetFolders, std::vector<std::string>{portable.charsetFolder});
  EXPECT_TRUE(MakeSettingsFolder(portable));
}

}  // namespace
}  // namespace veltorin
