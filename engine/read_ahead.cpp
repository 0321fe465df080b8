#include "engine/read_ahead.hpp"

#include <system_error>
#include <utility>

namespace veltorin {

ReadAhead::ReadAhead(FileSystem& fs, const FileHandle& input, const std::string& path,
                     std::size_t blockSize, std::size_t room, std::size_t padding, Work work)
    : fs_(fs),
      input_(input),
      path_(path),
      blockSize_(blockSize),
      room_(room),
      work_(std::move(work)) {
  for (auto& buffer : buffers_) {
    buffer = std::make_unique_for_overwrite<unsigned char[]>(room + blockSize + padding);
  }
  reader_ = std::thread([this] { Read(); });
  if (!work_) return;
  try {
    worker_ = std::thread([this] { Feed(); });
  } catch (const std::system_error&) {
    Stop();
    throw;
  }
}

ReadAhead::~ReadAhead() {
  Stop();
}

void ReadAhead::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  readerWakes_.notify_all();
  workerWakes_.notify_all();
  if (reader_.joinable()) reader_.join();
  if (worker_.joinable()) worker_.join();
}

void ReadAhead::BlocksReady() {
  if (callerWaits_ && (Ready() - taken_ >= kBatch || Finished())) callerWakes_.notify_one();
}

ReadAhead::Block ReadAhead::Next() {
  std::unique_lock lock(mutex_);
  if (Ready() == taken_ && !Finished()) {
    callerWaits_ = true;
    callerWakes_.wait(lock, [this] { return Ready() - taken_ >= kBatch || Finished(); });
    callerWaits_ = false;
  }
  const std::size_t slot = taken_ % kBlocks;
  if (Ready() == taken_) {
    if (workFailure_) std::rethrow_exception(workFailure_);
    if (readFailure_) std::rethrow_exception(readFailure_);
    // Past the end (the reading is over): the end again.
    return {buffers_[slot].get() + room_, 0, slot};
  }
  ++taken_;
  if (readerWaits_ && read_ - taken_ + kBatch <= kBlocks - 1) readerWakes_.notify_one();
  return {buffers_[slot].get() + room_, sizes_[slot], slot};
}

void ReadAhead::Read() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // One buffer stays with the caller: the block it took last.
    if (read_ - taken_ == kBlocks - 1) {
      readerWaits_ = true;
      readerWakes_.wait(lock,
                        [this] { return stopping_ || read_ - taken_ + kBatch <= kBlocks - 1; });
      readerWaits_ = false;
    }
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
      readFailure_ = failure;
      readEnded_ = true;
    } else {
      sizes_[slot] = got;
      ++read_;
      readEnded_ = got == 0;
    }
    if (workerWaits_) workerWakes_.notify_one();
    BlocksReady();
    if (readEnded_) return;
  }
}

void ReadAhead::Feed() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (worked_ == read_ && !readEnded_ && !stopping_) {
      workerWaits_ = true;
      workerWakes_.wait(lock, [this] { return stopping_ || worked_ < read_ || readEnded_; });
      workerWaits_ = false;
    }
    if (stopping_) return;
    if (worked_ == read_) {
      BlocksReady();  // every block read is worked on, and the reading is over
      return;
    }
    const std::size_t slot = worked_ % kBlocks;
    const std::size_t size = sizes_[slot];
    lock.unlock();
    std::exception_ptr failure;
    try {
      if (size > 0) work_(slot, buffers_[slot].get() + room_, size);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure) {
      workFailure_ = failure;
      BlocksReady();
      return;
    }
    ++worked_;
    BlocksReady();
  }
}

}  // namespace veltorin
