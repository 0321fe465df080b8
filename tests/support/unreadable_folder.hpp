#pragma once

#include <string>
#include <system_error>
#include <utility>

#include "fs/fs.hpp"

namespace veltorin::test {

// A file-system layer on which one folder cannot be opened, as a folder without access rights
// is for any user but root: tests of that failure then run as root too.
template <typename Base = FileSystem>
class UnreadableFolder : public Base {
 public:
  template <typename... BaseArgs>
  explicit UnreadableFolder(std::string folder, BaseArgs&&... baseArgs)
      : Base(std::forward<BaseArgs>(baseArgs)...), folder_(std::move(folder)) {}

  FolderListing ListFolder(const FolderRef& folder) override {
    if (folder->path() == folder_) {
      throw FsError(FsOp::OpenFolder, folder->path(),
                    std::make_error_code(std::errc::permission_denied));
    }
    return Base::ListFolder(folder);
  }

 private:
  std::string folder_;
};

}  // namespace veltorin::test
