#pragma once

#include <functional>
#include <string>

#include "engine/fs.hpp"
#include "window/window_state.hpp"

namespace veltorin {

// Whether a file name passes the walk's name tests and its extension is in `extensionList`.
[[nodiscard]] bool ExtensionMatches(const std::string& name, const std::string& extensionList);

using FileVisitor = std::function<void(const std::string& filePath)>;
// Called when a folder cannot be listed; return to go on with the rest of the walk, throw to
// end it. When empty, the failure ends the walk.
using FolderErrorHandler = std::function<void(const std::string& folderPath, const FsError&)>;

// Walks the folder as ConvertFolder does, in the same order and with the same reads of the
// window's extension list and sub-folder option, and hands each matching file to `visit`.
void WalkFolder(WindowState& window, FileSystem& fs, const std::string& folder,
                const FileVisitor& visit, const FolderErrorHandler& onFolderError = {});

}  // namespace veltorin
