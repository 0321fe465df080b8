#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

#include "fs/fs.hpp"

namespace veltorin {

// Writes the full buffers of a large file's output on a thread of its own, in the order they
// come, so the copy into the file runs while the next buffers are being converted. Up to
// kQueued buffers wait or are being written at once, so the writing thread finds the next one
// ready rather than sleeping until it comes. The first failure of any kind is kept, carried to
// the converting thread and ends the writing.
class BackgroundWriter {
 public:
  static constexpr std::size_t kQueued = 3;

  // Starts the thread; throws std::system_error when none can be had.
  BackgroundWriter(FileSystem& fs, ScratchFile& scratch);
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter();

  // Waits until fewer than kQueued buffers are handed over and not yet written, then hands over
  // this one, which must stay as it is until kQueued more calls have returned or Wait has.
  // Returns the failure of an earlier write, if any.
  std::optional<FileError> Hand(const char* data, std::size_t size);
  // Waits until every buffer handed over is written; returns the first failure, if any.
  std::optional<FileError> Wait();

 private:
  struct Piece {
    const char* data;
    std::size_t size;
  };

  void Run();

  FileSystem& fs_;
  ScratchFile& scratch_;
  std::mutex mutex_;
  std::condition_variable writerWakes_;
  std::condition_variable callerWakes_;
  bool writerWaits_ = false;
  bool callerWaits_ = false;
  std::array<Piece, kQueued> queue_{};
  std::size_t first_ = 0;    // the piece being written or next to be
  std::size_t pending_ = 0;  // pieces handed over and not yet written
  std::optional<FileError> failure_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace veltorin
