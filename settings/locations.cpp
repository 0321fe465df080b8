#include "settings/locations.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs/fs.hpp"
#include "settings/profile.hpp"

namespace veltorin {
namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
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
  ProgramLocations locations;
  locations.triedCharsetFolders = CharsetFolderCandidates(programFolder, env);
  locations.charsetFolder = ChooseCharsetFolder(locations.triedCharsetFolders, IsFolder);
  // A folder of programs the user may write, such as ~/.local/bin, is not the program's own:
  // only one that holds the tables or the settings already is.
  const bool ownFolder =
      IsFolder(JoinPath(programFolder, "charset")) || Exists(SettingsPath(programFolder));
  const bool besideWritable = ownFolder && ::access(programFolder.c_str(), W_OK) == 0;
  locations.settingsFile = ChooseSettingsFile(programFolder, env, besideWritable);
  locations.makeSettingsFolder = locations.settingsFile != SettingsPath(programFolder);
  return locations;
}

ProgramLocations CurrentProgramLocations() {
  return FindProgramLocations(ProgramFolder(), CurrentUserEnvironment());
}

bool MakeSettingsFolder(const ProgramLocations& locations) {
  if (!locations.makeSettingsFolder) return true;
  const std::string folder = FolderOf(locations.settingsFile);
  // Each missing folder from the top down; one that exists is left as it is.
  for (std::size_t slash = 1; slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    const std::string part = folder.substr(0, slash);
    if (!IsFolder(part) && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return IsFolder(folder);
}

}  // namespace veltorin
