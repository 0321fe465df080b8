#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fs/fs.hpp"

namespace veltorin {

// Reads a large file's next blocks on a thread of its own, from where the file's position
// stands, and does the work that only looks at each block's bytes (finding a page's scripts) on
// another, so both run while the block before is being converted. Each block has `room` bytes
// before it and `padding` after it for the caller's use. The first failure of a read or of the
// work is thrown by Next once the blocks before it are taken, as the caller's own would be.
class ReadAhead {
 public:
  // Blocks read and not yet taken, and the one the caller holds.
  static constexpr std::size_t kBlocks = 16;
  // Done with each block that is not empty, in order, before Next hands it over: its buffer's
  // number (below kBlocks), its bytes.
  using Work = std::function<void(std::size_t slot, const unsigned char* data, std::size_t size)>;

  // Starts the threads (the second one only with `work`); throws std::system_error when they
  // cannot be had.
  ReadAhead(FileSystem& fs, const FileHandle& input, const std::string& path, std::size_t blockSize,
            std::size_t room, std::size_t padding, Work work);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops the reading and the work; a read or a block's work under way ends first.
  ~ReadAhead();

  struct Block {
    unsigned char* data;  // `room` bytes after its buffer's start
    std::size_t size;     // 0 at the file's end
    std::size_t slot;     // its buffer's number
  };
  // The next block, which stays as it is until the next call.
  [[nodiscard]] Block Next();

 private:
  void Read();
  void Feed();
  // Blocks ready to be taken: read, and worked on where there is work.
  [[nodiscard]] std::uint64_t Ready() const { return work_ ? worked_ : read_; }
  // No more blocks will be ready.
  [[nodiscard]] bool Finished() const { return workFailure_ || (readEnded_ && Ready() == read_); }
  // Wakes the caller if it waits and enough is ready for it.
  void BlocksReady();
  void Stop();

  // A thread that finds nothing to do sleeps until this many blocks can be done (or the end):
  // a wake-up for each block costs more than the block's own hand-over.
  static constexpr std::size_t kBatch = kBlocks / 4;

  FileSystem& fs_;
  const FileHandle& input_;
  const std::string& path_;
  const std::size_t blockSize_;
  const std::size_t room_;
  const Work work_;
  std::array<std::unique_ptr<unsigned char[]>, kBlocks> buffers_;
  std::array<std::size_t, kBlocks> sizes_{};
  std::mutex mutex_;
  std::condition_variable readerWakes_;
  std::condition_variable workerWakes_;
  std::condition_variable callerWakes_;
  bool readerWaits_ = false;
  bool workerWaits_ = false;
  bool callerWaits_ = false;
  std::uint64_t read_ = 0;    // blocks read
  std::uint64_t worked_ = 0;  // blocks worked on
  std::uint64_t taken_ = 0;   // blocks handed to the caller
  bool readEnded_ = false;    // the file's end or a failed read was met
  bool stopping_ = false;
  std::exception_ptr readFailure_;
  std::exception_ptr workFailure_;  // ends the work: no later block is handed over
  std::thread reader_;              // last: they start once everything they use is there
  std::thread worker_;
};

}  // namespace veltorin
