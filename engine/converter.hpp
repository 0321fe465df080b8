#pragma once

#include <string>

#include "engine/fs.hpp"
#include "window/window_state.hpp"

namespace veltorin {

// Converts one file in place, with its questions and its closing box. File-system failures are
// thrown as FsError; after one, the file stands unchanged.
void ConvertFile(WindowState& window, FileSystem& fs, const std::string& path);

// Converts every file of the folder whose extension is in the list, and with the sub-folder
// option on, of every folder below it. File-system failures are thrown as FsError.
void ConvertFolder(WindowState& window, FileSystem& fs, const std::string& folder);

}  // namespace veltorin
