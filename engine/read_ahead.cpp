#include "engine/read_ahead.hpp"

namespace veltorin {

ReadAhead::ReadAhead(FileSystem& fs, const FileHandle& input, const std::string& path,
                     std::size_t blockSize, std::size_t room, std::size_t padding)
    : fs_(fs), input_(input), path_(path), blockSize_(blockSize), room_(room) {
  for (auto& buffer : buffers_) {
    buffer = std::make_unique_for_overwrite<unsigned char[]>(room + blockSize + padding);
  }
  thread_ = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

ReadAhead::Block ReadAhead::Next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return read_ > taken_ || ended_; });
  const std::size_t slot = taken_ % kBlocks;
  if (read_ == taken_) {
    if (failure_) std::rethrow_exception(failure_);
    // Past the end (the reading is over): the end again.
    return {buffers_[slot].get() + room_, 0};
  }
  ++taken_;
  lock.unlock();
  changed_.notify_all();
  return {buffers_[slot].get() + room_, sizes_[slot]};
}

void ReadAhead::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // One buffer stays with the caller: the block it took last.
    changed_.wait(lock, [this] { return stopping_ || read_ - taken_ < kBlocks - 1; });
    if (stopping_) return;
    const std::size_t slot = read_ % kBlocks;
    lock.unlock();
    std::size_t got = 0;
    std::exception_ptr failure;
    try {
      got = fs_.Read(input_, path_, reinterpret_cast<char*>(buffers_[slot].get() + room_),
                     blockSize_);
    } catch (...) {
      // Whatever it is, it belongs to the file being read, not to this thread.
      failure = std::current_exception();
    }
    lock.lock();
    if (failure) {
      failure_ = failure;
      ended_ = true;
    } else {
      sizes_[slot] = got;
      ++read_;
      ended_ = got == 0;
    }
    changed_.notify_all();
    if (ended_) return;
  }
}

}  // namespace veltorin
