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
// two others, so all run while the block before is being converted. Each block has `room` bytes
// before it and `padding` after it for the caller's use. The first failure of a read or of the
// work is thrown by Next once the blocks before it are taken, as the caller's own would be.
class ReadAhead {
 public:
  // Blocks read and not yet taken, and the one the caller holds.
  static constexpr std::size_t kBlocks = 16;
  // Done with a block that is not empty: its buffer's number (below kBlocks), its bytes, and
  // the bytes read before it since the reading ahead began.
  using BlockWork = std::function<void(std::size_t slot, const unsigned char* data,
                                       std::size_t size, std::uint64_t at)>;
  // The work on each block before Next hands it over. `ahead` runs as soon as the block is read,
  // on either of two threads, several blocks at once and in any order; it must not throw. Then
  // `inOrder` runs, one block at a time and in the blocks' order. So `ahead` can guess at what
  // `inOrder` would work out from the blocks before, and `inOrder` keep or redo the guess. Either
  // may be empty, `inOrder` only where `ahead` is too.
  struct Work {
    BlockWork ahead;
    BlockWork inOrder;
  };

  // Starts the threads (a second one only with work, a third only with work ahead); throws
  // std::system_error when they cannot be had.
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
  [[nodiscard]] bool HasWork() const { return static_cast<bool>(work_.inOrder); }
  // Blocks ready to be taken: read, and worked on where there is work.
  [[nodiscard]] std::uint64_t Ready() const { return HasWork() ? worked_ : read_; }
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
  std::array<std::uint64_t, kBlocks> positions_{};  // the bytes read before each block
  std::array<bool, kBlocks> aheadDone_{};
  std::mutex mutex_;
  std::condition_variable readerWakes_;
  std::condition_variable workerWakes_;
  std::condition_variable callerWakes_;
  bool readerWaits_ = false;
  unsigned workersWaiting_ = 0;
  bool callerWaits_ = false;
  std::uint64_t bytesRead_ = 0;
  std::uint64_t read_ = 0;       // blocks read
  std::uint64_t aheadNext_ = 0;  // blocks whose `ahead` work is taken
  std::uint64_t worked_ = 0;     // blocks worked on in order
  bool inOrderBusy_ = false;     // a block's `inOrder` work is under way
  std::uint64_t taken_ = 0;      // blocks handed to the caller
  bool readEnded_ = false;       // the file's end or a failed read was met
  bool stopping_ = false;
  std::exception_ptr readFailure_;
  std::exception_ptr workFailure_;  // ends the work: no later block is handed over
  std::thread reader_;              // last: they start once everything they use is there
  std::array<std::thread, 2> workers_;
};

}  // namespace veltorin
