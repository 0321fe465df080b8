#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fs/fs.hpp"

namespace veltorin {

// Reads a large file's next blocks on a thread of its own, from where the file's position
// stands, so the reading runs while the block before is being converted. Each block has `room`
// bytes before it and `padding` after it for the caller's use. The first failure of a read is
// thrown by Next once the blocks read before it are taken, as a read of the caller's own would.
class ReadAhead {
 public:
  // Starts the thread; throws std::system_error when none can be had.
  ReadAhead(FileSystem& fs, const FileHandle& input, const std::string& path, std::size_t blockSize,
            std::size_t room, std::size_t padding);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops the reading; a read under way ends first.
  ~ReadAhead();

  struct Block {
    unsigned char* data;  // `room` bytes after its buffer's start
    std::size_t size;     // 0 at the file's end
  };
  // The next block, which stays as it is until the next call.
  [[nodiscard]] Block Next();

 private:
  // Blocks read and not yet taken, and the one the caller holds.
  static constexpr std::size_t kBlocks = 4;

  void Run();

  FileSystem& fs_;
  const FileHandle& input_;
  const std::string& path_;
  const std::size_t blockSize_;
  const std::size_t room_;
  std::array<std::unique_ptr<unsigned char[]>, kBlocks> buffers_;
  std::array<std::size_t, kBlocks> sizes_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t read_ = 0;   // blocks read
  std::uint64_t taken_ = 0;  // blocks handed to the caller
  bool ended_ = false;       // the file's end or a failure was met
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace veltorin
