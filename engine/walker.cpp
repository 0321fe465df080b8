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
  std::string path;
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

void WalkFolder(FileSystem& fs, const ConversionOptions& options, const std::string& folder,
                const FileVisitor& visit, const FolderErrorHandler& onFolderError) {
  WalkFolder(
      fs, options, folder, [&visit](const std::string& file, const FileFacts*) { visit(file); },
      onFolderError);
}

void WalkFolder(FileSystem& fs, const ConversionOptions& options, const std::string& folder,
                const FileFactsVisitor& visit, const FolderErrorHandler& onFolderError) {
  // An explicit stack, so a tree thousands of levels deep cannot overflow the call stack.
  std::vector<Frame> stack;
  // The folders walked so far: one reached again through a link (an ancestor, a folder of the
  // tree linked from elsewhere in it) is walked only once.
  std::set<std::pair<dev_t, ino_t>> walked;
  // The files handed out, each as its folder and name: a file that links lead to is converted
  // once, however many names reach it.
  std::set<std::tuple<dev_t, ino_t, std::string>> handedOut;
  // The folder given, without links, for telling where a link leads; found when first needed.
  std::optional<std::string> given;

  auto fail = [&](const std::string& path, const FsError& error) {
    if (!onFolderError) throw error;
    onFolderError(path, error);
  };
  // Where a link leads, when that stays inside the folder given; else it is reported.
  auto insideTarget = [&](const std::string& path, FsOp op) -> std::optional<std::string> {
    try {
      if (!given) given = fs.RealPath(folder);
      std::string target = fs.RealPath(path);
      const std::string& root = *given;
      const bool inside = target == root || root == "/" ||
                          (target.size() > root.size() &&
                           target.compare(0, root.size(), root) == 0 && target[root.size()] == '/');
      if (inside) return target;
      fail(path, FsError(op, path, LeadsOutsideTheFolder()));
    } catch (const FsError& error) {
      if (error.path() != path) throw;
      fail(path, error);
    }
    return std::nullopt;
  };

  auto enter = [&](const std::string& path) {
    FolderListing listing;
    try {
      listing = fs.ListFolder(path);
    } catch (const FsError& error) {
      fail(path, error);
      return;
    }
    if (!walked.insert({listing.device, listing.inode}).second) return;
    const bool withFacts = listing.fileFacts.size() == listing.files.size();
    for (std::size_t i = 0; i < listing.files.size(); ++i) {
      const std::string& name = listing.files[i];
      if (!PassesNameTests(name)) continue;
      if (!ListNamesExtension(name, options.Extensions())) continue;
      std::string file = JoinPath(path, name);
      const FileFacts* facts = withFacts ? &listing.fileFacts[i] : nullptr;
      if (!Contains(listing.links, name)) {
        if (handedOut.emplace(listing.device, listing.inode, name).second) visit(file, facts);
        continue;
      }
      std::optional<std::string> target = insideTarget(file, FsOp::Open);
      if (!target) continue;
      const std::optional<std::pair<dev_t, ino_t>> targetFolder = fs.Identity(FolderOf(*target));
      if (!targetFolder) continue;  // gone meanwhile
      if (handedOut.emplace(targetFolder->first, targetFolder->second, NameOf(*target)).second) {
        visit(file, facts);
      }
    }
    Frame frame{path, {}, std::move(listing.links), 0};
    if (options.Subfolders()) frame.subFolders = std::move(listing.subFolders);
    stack.push_back(std::move(frame));
  };

  enter(folder);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.subFolders.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = top.subFolders[top.next++];
    std::string path = JoinPath(top.path, name);
    if (Contains(top.links, name) && !insideTarget(path, FsOp::OpenFolder)) continue;
    enter(path);
  }
}

}  // namespace veltorin
