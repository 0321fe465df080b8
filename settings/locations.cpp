/*
 * Decides where one run finds its charset tables and its settings file, and makes the settings
 * folder when a save needs it. The overloads without a FileSystem make their own and forward to
 * the ones that take it. FindProgramLocations looks at the folders and leaves a note in
 * makeSettingsFolder, and MakeSettingsFolder later acts on that note, so the two work as a pair.
 */
#include "settings/locations.hpp"

#include "fs/fs.hpp"
#include "settings/profile.hpp"

namespace veltorin {
namespace {

// Any FsError counts as absent, so a settings file that cannot be examined does not make the
// folder the program's own.
bool Exists(FileSystem& fs, const std::string& path) {
  try {
    static_cast<void>(fs.StatPath(path));
    return true;
  } catch (const FsError&) {
    return false;
  }
}

}  // namespace

std::string ChooseSettingsFile(const std::string& programFolder, const UserEnvironment& env,
                               bool besideWritable) {
  const std::string configHome = ConfigHome(env);
  if (besideWritable || configHome.empty()) return SettingsPath(programFolder);
  return JoinPath(configHome, std::string("veltorin/") + kSettingsFileName);
}

ProgramLocations::ProgramLocations(const std::string& programFolder)
    : charsetFolder(JoinPath(programFolder, "charset")),
      triedCharsetFolders{charsetFolder},
      settingsFile(SettingsPath(programFolder)) {}

ProgramLocations FindProgramLocations(const std::string& programFolder,
                                      const UserEnvironment& env) {
  FileSystem fs;
  return FindProgramLocations(fs, programFolder, env);
}

ProgramLocations FindProgramLocations(FileSystem& fs, const std::string& programFolder,
                                      const UserEnvironment& env) {
  ProgramLocations locations;
  locations.triedCharsetFolders = CharsetFolderCandidates(programFolder, env);
  locations.charsetFolder =
      ChooseCharsetFolder(locations.triedCharsetFolders,
                          [&fs](const std::string& path) { return fs.FolderExists(path); });
  // A folder of programs the user may write, such as ~/.local/bin, is not the program's own:
  // only one that holds the tables or the settings already is.
  const bool ownFolder = fs.FolderExists(JoinPath(programFolder, "charset")) ||
                         Exists(fs, SettingsPath(programFolder));
  const bool besideWritable = ownFolder && fs.CanWrite(programFolder);
  locations.settingsFile = ChooseSettingsFile(programFolder, env, besideWritable);
  // A plain text comparison is enough: beside the program, ChooseSettingsFile returns this same
  // SettingsPath string.
  locations.makeSettingsFolder = locations.settingsFile != SettingsPath(programFolder);
  return locations;
}

ProgramLocations CurrentProgramLocations() {
  return FindProgramLocations(ProgramFolder(), CurrentUserEnvironment());
}

bool MakeSettingsFolder(const ProgramLocations& locations) {
  FileSystem fs;
  return MakeSettingsFolder(fs, locations);
}

bool MakeSettingsFolder(FileSystem& fs, const ProgramLocations& locations) {
  if (!locations.makeSettingsFolder) return true;
  const std::string folder = FolderOf(locations.settingsFile);
  // Each missing folder from the top down; one that exists is left as it is.
  for (std::size_t slash = 1; slash != std::string::npos;) {
    // Searching from index 2 steps over the leading slash: "/home/u" gives the parts "/home" and
    // "/home/u". At the last part find returns npos, so substr takes the whole folder and the loop
    // ends.
    slash = folder.find('/', slash + 1);
    const std::string part = folder.substr(0, slash);
    if (!fs.FolderExists(part) && !fs.MakeFolder(part, 0700)) return false;
  }
  return fs.FolderExists(folder);
}

}  // namespace veltorin
