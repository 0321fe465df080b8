#pragma once

#include <functional>
#include <string>
#include <vector>

namespace veltorin {

// The environment values that decide where a user's own files go. Empty: not set.
struct UserEnvironment {
  std::string home;           // $HOME, or the user's home folder from the password database
  std::string xdgDataHome;    // $XDG_DATA_HOME
  std::string xdgConfigHome;  // $XDG_CONFIG_HOME
};

// The running process's values.
[[nodiscard]] UserEnvironment CurrentUserEnvironment();

// $XDG_DATA_HOME and $XDG_CONFIG_HOME, or their defaults ~/.local/share and ~/.config. A value
// that is no absolute path counts as not set; empty when there is no home folder either.
[[nodiscard]] std::string DataHome(const UserEnvironment& env);
[[nodiscard]] std::string ConfigHome(const UserEnvironment& env);

// The folders the charset tables are looked for in, first to last: `charset` beside the program,
// the user's own (DATA_HOME/veltorin/charset), the installed ones (../share/veltorin/charset from
// the program's folder).
[[nodiscard]] std::vector<std::string> CharsetFolderCandidates(const std::string& programFolder,
                                                               const UserEnvironment& env);

// The first candidate that is a folder; the last one when none is, so that reading it fails.
[[nodiscard]] std::string ChooseCharsetFolder(
    const std::vector<std::string>& candidates,
    const std::function<bool(const std::string&)>& isFolder);

// The settings file: beside the program when its folder is a program folder of its own the user
// can write (`besideWritable`), else CONFIG_HOME/veltorin/Veltorin.ini; beside the program too
// when there is no home folder to go to.
[[nodiscard]] std::string ChooseSettingsFile(const std::string& programFolder,
                                             const UserEnvironment& env, bool besideWritable);

// Where one run of the program reads and writes.
struct ProgramLocations {
  std::string charsetFolder;
  std::vector<std::string> triedCharsetFolders;  // in the order they were looked at
  std::string settingsFile;
  bool makeSettingsFolder = false;  // the settings file's folder is made on the first save

  ProgramLocations() = default;
  // Everything beside the program, as in a portable folder: `charset` and Veltorin.ini.
  ProgramLocations(const std::string& programFolder);  // NOLINT(google-explicit-constructor)
};

// Looks at the file system: the charset folder that exists, and whether the program's folder
// holds the settings (it is writable and holds `charset` or Veltorin.ini already).
[[nodiscard]] ProgramLocations FindProgramLocations(const std::string& programFolder,
                                                    const UserEnvironment& env);

// The running program's locations.
[[nodiscard]] ProgramLocations CurrentProgramLocations();

// Makes the settings file's folder and the missing folders above it, each with mode 0700, when
// `locations` says so. Returns false when a folder could not be made.
bool MakeSettingsFolder(const ProgramLocations& locations);

}  // namespace veltorin
