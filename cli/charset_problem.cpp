/*
 * Explains in one line why a table did not load. The folder is checked before the load status is
 * looked at, because a folder that is missing or is a plain file is the more basic reason.
 */
#include "cli/charset_problem.hpp"

#include <sys/stat.h>

namespace veltorin {

std::string CharsetProblem(FileSystem& fs, const std::string& folder, const std::string& name,
                           const CharsetLoad& load) {
  std::string why;
  struct stat info {};
  try {
    info = fs.StatPath(folder);
  } catch (const FsError& error) {
    return "Searched " + folder + ": the folder cannot be reached: " + error.reason();
  }
  if (!S_ISDIR(info.st_mode)) {
    why = "it is not a folder";
  } else {
    switch (load.status) {
      case CharsetLoad::Status::Loaded:
        // The reason stays empty, so the line ends after the folder and colon.
        break;
      case CharsetLoad::Status::BadName:
        why = "\"" + name + "\" is not the name of a file in it";
        break;
      case CharsetLoad::Status::OpenFailed:
      case CharsetLoad::Status::ReadFailed:
        // Without a recorded error a general text stands in.
        why = name + ": " + (load.error ? load.error->reason() : std::string("cannot be read"));
        break;
      case CharsetLoad::Status::DuplicateKey:
        why = name + ": duplicate code " + load.key + " at line " + std::to_string(load.line);
        break;
    }
  }
  return "Searched " + folder + ": " + why;
}

}  // namespace veltorin
