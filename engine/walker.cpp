#include "engine/walker.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace veltorin {
namespace {

// A file is a candidate only when its name has a dot that is not its last character.
bool PassesNameTests(const std::string& name) {
  const auto firstDot = name.find('.');
  return firstDot != std::string::npos && firstDot + 1 < name.size();
}

// The whole-item search: both the list and the key are wrapped in commas.
bool ListNamesExtension(const std::string& name, const std::string& extensionList) {
  const std::string extension = name.substr(name.rfind('.') + 1);
  return ("," + extensionList + ",").find("," + extension + ",") != std::string::npos;
}

// One folder on the way down: the sub-folders still to walk.
struct Frame {
  FolderRef folder;
  std::string path;  // as reports show it: through the links the walk followed to it
  std::vector<std::string> subFolders;
  std::vector<std::string> links;  // which of the folder's entries are symbolic links
  std::size_t next = 0;
};

bool Contains(const std::vector<std::string>& sorted, const std::string& name) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

}  // namespace

bool ExtensionMatches(const std::string& name, const std::string& extensionList) {
  return PassesNameTests(name) && ListNamesExtension(name, extensionList);
}

void WalkFolder(FileSystem& fs, const ConversionOptions& options, const FolderRef& root,
                const FileVisitor& visit, const FolderErrorHandler& onFolderError) {
  // An explicit stack, so a tree thousands of levels deep cannot overflow the call stack.
  std::vector<Frame> stack;
  // The folders walked so far: one reached again through a link (an ancestor, a folder of the
  // tree linked from elsewhere in it) is walked only once.
  std::set<std::pair<dev_t, ino_t>> walked;
  // The files handed out, each as its folder and name: a file that links lead to is converted
  // once, however many names reach it.
  std::set<std::tuple<dev_t, ino_t, std::string>> handedOut;

  auto fail = [&](const std::string& path, const FsError& error) {
    if (!onFolderError) throw error;
    onFolderError(path, error);
  };
  // Where a link of the tree leads, when that stays inside it; else it is reported.
  auto follow = [&](const Place& link, const std::string& shown) -> std::optional<Place> {
    try {
      return fs.FollowInTree(root, link);
    } catch (const FsError& error) {
      fail(shown, error);
    }
    return std::nullopt;
  };

  auto enter = [&](FolderRef folder, std::string path) {
    if (walked.count({folder->device(), folder->inode()}) != 0) return;
    FolderListing listing;
    try {
      listing = fs.ListFolder(folder);
    } catch (const FsError& error) {
      fail(path, error);
      return;
    }
    walked.insert({folder->device(), folder->inode()});
    const bool withFacts = listing.fileFacts.size() == listing.files.size();
    for (std::size_t i = 0; i < listing.files.size(); ++i) {
      const std::string& name = listing.files[i];
      if (!PassesNameTests(name)) continue;
      if (!ListNamesExtension(name, options.Extensions())) continue;
      Place place{folder, name};
      std::string shown = JoinPath(path, name);
      const FileFacts* facts = withFacts ? &listing.fileFacts[i] : nullptr;
      if (!Contains(listing.links, name)) {
        if (handedOut.emplace(folder->device(), folder->inode(), name).second) {
          visit({std::move(place), std::move(shown), facts});
        }
        continue;
      }
      std::optional<Place> target = follow(place, shown);
      if (!target) continue;
      if (target->name.empty()) {  // a folder now: the listing's file was swapped meanwhile
        fail(shown, FsError(FsOp::Open, shown, ChangedWhileConverting()));
        continue;
      }
      const Folder& in = *target->folder;
      if (handedOut.emplace(in.device(), in.inode(), target->name).second) {
        visit({std::move(*target), std::move(shown), facts});
      }
    }
    Frame frame{std::move(folder), std::move(path), {}, std::move(listing.links), 0};
    if (options.Subfolders()) frame.subFolders = std::move(listing.subFolders);
    stack.push_back(std::move(frame));
  };

  enter(root, root->path());
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.subFolders.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = top.subFolders[top.next++];
    const Place place{top.folder, name};
    std::string path = JoinPath(top.path, name);
    FolderRef sub;
    try {
      if (Contains(top.links, name)) {
        std::optional<Place> target = follow(place, path);
        if (!target) continue;
        sub = target->name.empty() ? target->folder : fs.OpenSubFolder(*target);
      } else {
        sub = fs.OpenSubFolder(place);
      }
    } catch (const FsError& error) {
      fail(path, error);
      continue;
    }
    enter(std::move(sub), std::move(path));
  }
}

void WalkFolder(FileSystem& fs, const ConversionOptions& options, const std::string& folder,
                const FileVisitor& visit, const FolderErrorHandler& onFolderError) {
  FolderRef root;
  try {
    root = fs.OpenFolder(folder);
  } catch (const FsError& error) {
    if (!onFolderError) throw;
    onFolderError(folder, error);
    return;
  }
  WalkFolder(fs, options, root, visit, onFolderError);
}

}  // namespace veltorin
