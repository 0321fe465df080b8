#pragma once

#include <exception>
#include <string>
#include <vector>

#include "engine/fs.hpp"
#include "window/window_state.hpp"

namespace veltorin {

// Converts one file in place, with its questions and its closing box. File-system failures are
// thrown as FsError; after one, the file stands unchanged.
void ConvertFile(WindowState& window, FileSystem& fs, const std::string& path);

// One file for ConvertFiles: its path, the window its questions and boxes go to, and what ended
// its conversion when it failed.
struct FileToConvert {
  std::string path;
  WindowState* window = nullptr;
  std::exception_ptr failure;
};

// Converts the files, each as ConvertFile does with its own window (the same questions, boxes
// and end states), in fewer waits for the disk: every file's text is written and its write-back
// started before any is flushed; then the texts are flushed, and after the renames the renames,
// each at once for a whole file system where its flush covers every file, else file by file and
// folder by folder. Each file's new text is still on the disk before its original is touched. A
// failure ends only its own file's conversion and is kept in its entry, except that a failed
// flush of a file system fails every file it was to cover. The paths must name different files:
// a file's second name would wait for the lock its first one holds.
void ConvertFiles(std::vector<FileToConvert>& files, FileSystem& fs);

// Converts every file of the folder whose extension is in the list, and with the sub-folder
// option on, of every folder below it. File-system failures are thrown as FsError.
void ConvertFolder(WindowState& window, FileSystem& fs, const std::string& folder);

}  // namespace veltorin
