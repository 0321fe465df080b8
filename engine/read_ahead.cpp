/*
 * Passes blocks through a ring of buffers from a reading thread, by way of up to two working
 * threads, to the caller of Next. Counters under one mutex tell how far each stage has come; with
 * work, taken_ <= worked_ <= aheadNext_ <= read_, and a block's number modulo kBlocks is its slot.
 * The mutex is let go during a read or a block's work, so those run side by side.
 */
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
  if (!HasWork()) return;
  try {
    workers_[0] = std::thread([this] { Feed(); });
    if (work_.ahead) workers_[1] = std::thread([this] { Feed(); });
  } catch (const std::system_error&) {
    // The destructor does not run for a constructor that throws, and destroying a joinable
    // std::thread ends the program, so the threads already started are joined here.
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
    // Set under the mutex, so that no thread can check it, miss the wake-up and then sleep.
    stopping_ = true;
  }
  readerWakes_.notify_all();
  workerWakes_.notify_all();
  if (reader_.joinable()) reader_.join();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void ReadAhead::BlocksReady() {
  if (callerWaits_ && (Ready() - taken_ >= kBatch || Finished())) callerWakes_.notify_one();
}

ReadAhead::Block ReadAhead::Next() {
  std::unique_lock lock(mutex_);
  // One ready block is enough to go on. With none the caller sleeps until four are ready or no
  // more will come.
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
      // With taken_ at 5 and read_ at 20, the next slot would be 20 % 16 = 4, the buffer of block
      // 4, which the caller still holds. Reading goes on once taken_ reaches 9.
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
      positions_[slot] = bytesRead_;
      bytesRead_ += got;
      // The empty read at the file's end counts as a block too and reaches Next with size 0; a
      // failed read does not count.
      ++read_;
      readEnded_ = got == 0;
    }
    if (workersWaiting_ > 0) workerWakes_.notify_one();
    BlocksReady();
    if (readEnded_) {
      if (workersWaiting_ > 0) workerWakes_.notify_all();
      return;
    }
  }
}

void ReadAhead::Feed() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_ || workFailure_) return;
    // The work in order first: the caller waits for it.
    const bool inOrder = !inOrderBusy_ && worked_ < aheadNext_ && aheadDone_[worked_ % kBlocks];
    if (!inOrder && aheadNext_ == read_) {
      if (readEnded_ && worked_ == read_) {
        BlocksReady();  // every block read is worked on, and the reading is over
        return;
      }
      ++workersWaiting_;
      workerWakes_.wait(lock);
      --workersWaiting_;
      continue;
    }
    const std::uint64_t block = inOrder ? worked_ : aheadNext_++;
    const std::size_t slot = block % kBlocks;
    const std::size_t size = sizes_[slot];
    const std::uint64_t at = positions_[slot];
    if (inOrder) inOrderBusy_ = true;
    lock.unlock();
    std::exception_ptr failure;
    try {
      const BlockWork& step = inOrder ? work_.inOrder : work_.ahead;
      // An empty block, or one without ahead work, still passes both stages, because worked_ moves
      // on only over blocks marked in aheadDone_.
      if (size > 0 && step) step(slot, buffers_[slot].get() + room_, size, at);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure) {
      // worked_ does not pass the failed block, so Next hands over only blocks before it and then
      // throws.
      workFailure_ = failure;
      BlocksReady();
      workerWakes_.notify_all();
      return;
    }
    if (inOrder) {
      // Cleared for the slot's next block, which would otherwise seem done before its ahead work
      // ran.
      aheadDone_[slot] = false;
      inOrderBusy_ = false;
      ++worked_;
      BlocksReady();
      // The other thread may wait for this block's end only, or for the end of all.
      if (workersWaiting_ > 0) workerWakes_.notify_one();
    } else {
      // This needs no wake-up: this thread looks for in-order work next, and if the other is busy
      // with an earlier block, that one looks when it ends.
      aheadDone_[slot] = true;
    }
  }
}

}  // namespace veltorin
