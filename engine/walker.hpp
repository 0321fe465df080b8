#pragma once

#include <functional>
#include <string>

#include "engine/conversion.hpp"
#include "fs/fs.hpp"

namespace veltorin {

// Whether a file name passes the walk's name tests and its extension is in `extensionList`.
[[nodiscard]] bool ExtensionMatches(const std::string& name, const std::string& extensionList);

// A file a walk hands out.
struct WalkedFile {
  Place place;       // where a conversion acts: the file itself, for a link the file it leads to
  std::string path;  // the path reports show: the file's, or the link's own
  const FileFacts* facts = nullptr;  // what the folder's listing learnt of it, when it did
};

using FileVisitor = std::function<void(const WalkedFile& file)>;
// Called when a folder cannot be opened or listed, or a link leads outside the folder walked
// (with the link's path); return to go on with the rest of the walk, throw to end it. When
// empty, the failure ends the walk.
using FolderErrorHandler = std::function<void(const std::string& path, const FsError&)>;

// Walks the folder depth first, pre-order: the folder's files whose extension is in the list,
// then, with the sub-folder option on, each sub-folder's tree in turn, each list in byte order.
// The extension list is read for each file that has an extension, the sub-folder option once
// per folder after its files. Each matching file goes to `visit`. Every step acts relative to a
// folder the walk holds open, never by a path looked up again, so a tree's owner who renames
// folders or swaps them for links meanwhile cannot send it outside the tree. The walk stays
// inside the folder given: a symbolic link (to a file or a folder) that leads outside it is not
// followed but reported to `onFolderError` (reason LeadsOutsideTheFolder); one that leads inside
// is followed, and each folder and each file is reached once however many links lead to it.
void WalkFolder(FileSystem& fs, const ConversionOptions& options, const FolderRef& root,
                const FileVisitor& visit, const FolderErrorHandler& onFolderError = {});
// The same for the folder a path names, looked up once (links followed); a failure to open it
// goes to `onFolderError` as any folder's.
void WalkFolder(FileSystem& fs, const ConversionOptions& options, const std::string& folder,
                const FileVisitor& visit, const FolderErrorHandler& onFolderError = {});

}  // namespace veltorin
