#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

#include "fs/fs.hpp"

namespace veltorin {

// Writes the full buffers of a large file's output on a thread of its own, in the order they
// come, so the copy into the file runs while the next buffer is being converted. One buffer is
// written at a time; the first failure of any kind is kept, carried to the converting thread and
// ends the writing.
class BackgroundWriter {
 public:
  // Starts the thread; throws std::system_error when none can be had.
  BackgroundWriter(FileSystem& fs, ScratchFile& scratch);
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter();

  // Waits for the buffer handed over before, then hands over this one, which must stay as it is
  // until the next call or Wait. Returns the failure of an earlier write, if any.
  std::optional<FileError> Hand(const char* data, std::size_t size);
  // Waits until every buffer handed over is written; returns the first failure, if any.
  std::optional<FileError> Wait();

 private:
  void Run();

  FileSystem& fs_;
  ScratchFile& scratch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* pending_ = nullptr;
  std::size_t pendingSize_ = 0;
  std::optional<FileError> failure_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace veltorin
