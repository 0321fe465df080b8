#pragma once

#include <functional>
#include <memory>

#include "fs/fs.hpp"
#include "window/window_state.hpp"

namespace veltorin {

using FileSystemFactory = std::function<std::unique_ptr<FileSystem>()>;

// The command behind the Convert button. `makeFileSystem` creates the run's file-system object;
// by default the POSIX one. A relative path in the path box is taken from the program's working
// folder and shown and converted as that full path.
void DoConvert(WindowState& window, const FileSystemFactory& makeFileSystem = {});

}  // namespace veltorin
