/*
 * Works out the user's data and settings folders and picks the folder the charset tables are read
 * from. The environment is gathered into one UserEnvironment, and the path functions build on that
 * value alone, without touching the disk. Only the last step tests folders, through a function
 * passed in, and CurrentCharsetFolder supplies the real test.
 */
#include "fs/user_folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "fs/fs.hpp"

namespace veltorin {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string HomeFromPasswordDatabase() {
  // sysconf gives -1 where the system states no size; the buffer is then 16384 bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry yields 0 with `found` null, so the return value alone does not show
  // success.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  // pw_dir points into `buffer`, so the text is copied into the result before the buffer goes.
  return found->pw_dir;
}

// The base folder a variable names, or `fallback` inside the home folder.
std::string BaseFolder(const std::string& value, const std::string& home, const char* fallback) {
  // A relative value such as "data" falls through to the default: home "/home/u" with ".config"
  // gives "/home/u/.config".
  if (!value.empty() && value.front() == '/') return value;
  if (home.empty() || home.front() != '/') return {};
  return JoinPath(home, fallback);
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

UserEnvironment CurrentUserEnvironment() {
  UserEnvironment env;
  env.home = Variable("HOME");
  if (env.home.empty()) env.home = HomeFromPasswordDatabase();
  env.xdgDataHome = Variable("XDG_DATA_HOME");
  env.xdgConfigHome = Variable("XDG_CONFIG_HOME");
  return env;
}

std::string DataHome(const UserEnvironment& env) {
  return BaseFolder(env.xdgDataHome, env.home, ".local/share");
}

std::string ConfigHome(const UserEnvironment& env) {
  return BaseFolder(env.xdgConfigHome, env.home, ".config");
}

std::vector<std::string> CharsetFolderCandidates(const std::string& programFolder,
                                                 const UserEnvironment& env) {
  std::vector<std::string> candidates{JoinPath(programFolder, "charset")};
  const std::string dataHome = DataHome(env);
  if (!dataHome.empty()) candidates.push_back(JoinPath(dataHome, "veltorin/charset"));
  // For a program in "/usr/bin" this is "/usr/share/veltorin/charset".
  candidates.push_back(JoinPath(FolderOf(programFolder), "share/veltorin/charset"));
  return candidates;
}

std::string ChooseCharsetFolder(const std::vector<std::string>& candidates,
                                const std::function<bool(const std::string&)>& isFolder) {
  for (const auto& candidate : candidates) {
    if (isFolder(candidate)) return candidate;
  }
  return candidates.empty() ? std::string() : candidates.back();
}

std::string CurrentCharsetFolder() {
  return ChooseCharsetFolder(CharsetFolderCandidates(ProgramFolder(), CurrentUserEnvironment()),
                             IsFolder);
}

}  // namespace veltorin
