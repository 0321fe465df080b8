#pragma once

#include <functional>
#include <string>

#include "engine/conversion.hpp"
#include "engine/fs/fs.hpp"

namespace veltorin {

// Whether a file name passes the walk's name tests and its extension is in `extensionList`.
[[nodiscard]] bool ExtensionMatches(const std::string& name, const std::string& extensionList);

using FileVisitor = std::function<void(const std::string& filePath)>;
// The same with what the folder's listing learnt of the file (nullptr when it learnt nothing),
// for a caller that would otherwise look the file up again.
using FileFactsVisitor = std::function<void(const std::string& filePath, const FileFacts* facts)>;
// Called when a folder cannot be listed, or a link leads outside the folder walked (with the
// link's path); return to go on with the rest of the walk, throw to end it. When empty, the
// failure ends the walk.
using FolderErrorHandler = std::function<void(const std::string& folderPath, const FsError&)>;

// Walks the folder depth first, pre-order: the folder's files whose extension is in the list,
// then, with the sub-folder option on, each sub-folder's tree in turn, each list in byte order.
// The extension list is read for each file that has an extension, the sub-folder option once
// per folder after its files. Each matching file goes to `visit`. The walk stays inside the
// folder given: a symbolic link (to a file or a folder) that leads outside it is not followed
// but reported to `onFolderError` (reason LeadsOutsideTheFolder); one that leads inside is
// followed, and each folder and each file is reached once however many links lead to it.
void WalkFolder(FileSystem& fs, const ConversionOptions& options, const std::string& folder,
                const FileVisitor& visit, const FolderErrorHandler& onFolderError = {});
void WalkFolder(FileSystem& fs, const ConversionOptions& options, const std::string& folder,
                const FileFactsVisitor& visit, const FolderErrorHandler& onFolderError = {});

}  // namespace veltorin
