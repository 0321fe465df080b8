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

// The charset folder of the running program, found as ChooseCharsetFolder does.
[[nodiscard]] std::string CurrentCharsetFolder();

}  // namespace veltorin
