#pragma once

#include <string>
#include <vector>

#include "fs/fs.hpp"
#include "fs/user_folders.hpp"

namespace veltorin {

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
// The same, looking through `fs`.
[[nodiscard]] ProgramLocations FindProgramLocations(FileSystem& fs,
                                                    const std::string& programFolder,
                                                    const UserEnvironment& env);

// The running program's locations.
[[nodiscard]] ProgramLocations CurrentProgramLocations();

// Makes the settings file's folder and the missing folders above it, each with mode 0700, when
// `locations` says so. Returns false when a folder could not be made.
bool MakeSettingsFolder(const ProgramLocations& locations);
bool MakeSettingsFolder(FileSystem& fs, const ProgramLocations& locations);

}  // namespace veltorin
