#include "engine/walker.hpp"

#include <set>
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
  std::size_t next = 0;
  std::pair<dev_t, ino_t> identity;
};

}  // namespace

bool ExtensionMatches(const std::string& name, const std::string& extensionList) {
  return PassesNameTests(name) && ListNamesExtension(name, extensionList);
}

void WalkFolder(FileSystem& fs, const ConversionOptions& options, const std::string& folder,
                const FileVisitor& visit, const FolderErrorHandler& onFolderError) {
  // An explicit stack, so a tree thousands of levels deep cannot overflow the call stack.
  std::vector<Frame> stack;
  // The folders being walked above the current one: a link back to one of them is a loop.
  std::set<std::pair<dev_t, ino_t>> ancestors;

  auto enter = [&](const std::string& path) {
    FolderListing listing;
    try {
      listing = fs.ListFolder(path);
    } catch (const FsError& error) {
      if (!onFolderError) throw;
      onFolderError(path, error);
      return;
    }
    const std::pair<dev_t, ino_t> identity{listing.device, listing.inode};
    if (ancestors.count(identity) != 0) return;
    for (const auto& name : listing.files) {
      if (!PassesNameTests(name)) continue;
      if (ListNamesExtension(name, options.Extensions())) visit(JoinPath(path, name));
    }
    Frame frame{path, {}, 0, identity};
    if (options.Subfolders()) frame.subFolders = std::move(listing.subFolders);
    ancestors.insert(identity);
    stack.push_back(std::move(frame));
  };

  enter(folder);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.subFolders.size()) {
      ancestors.erase(top.identity);
      stack.pop_back();
      continue;
    }
    enter(JoinPath(top.path, top.subFolders[top.next++]));
  }
}

}  // namespace veltorin
