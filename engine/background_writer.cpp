#include "engine/background_writer.hpp"

namespace veltorin {

BackgroundWriter::BackgroundWriter(FileSystem& fs, ScratchFile& scratch)
    : fs_(fs), scratch_(scratch), thread_([this] { Run(); }) {}

BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  writerWakes_.notify_one();
  thread_.join();
}

std::optional<FileError> BackgroundWriter::Hand(const char* data, std::size_t size) {
  std::unique_lock lock(mutex_);
  if (pending_ == kQueued) {
    callerWaits_ = true;
    callerWakes_.wait(lock, [this] { return pending_ < kQueued; });
    callerWaits_ = false;
  }
  if (failure_) return failure_;
  queue_[(first_ + pending_) % kQueued] = {data, size};
  ++pending_;
  if (writerWaits_) writerWakes_.notify_one();
  return std::nullopt;
}

std::optional<FileError> BackgroundWriter::Wait() {
  std::unique_lock lock(mutex_);
  if (pending_ > 0) {
    callerWaits_ = true;
    callerWakes_.wait(lock, [this] { return pending_ == 0; });
    callerWaits_ = false;
  }
  return failure_;
}

void BackgroundWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pending_ == 0 && !stopping_) {
      writerWaits_ = true;
      writerWakes_.wait(lock, [this] { return stopping_ || pending_ > 0; });
      writerWaits_ = false;
    }
    if (pending_ == 0) return;
    const Piece piece = queue_[first_];
    // Once stopping, the text is not wanted any more: what is left is dropped.
    const bool write = !failure_ && !stopping_;
    lock.unlock();
    std::optional<FileError> failure;
    if (write) {
      try {
        fs_.Write(scratch_.handle, scratch_.path, piece.data, piece.size);
      } catch (...) {
        // Whatever it is, it belongs to the file being converted, not to this thread.
        failure = CurrentFailure(FsOp::Write, scratch_.path);
      }
    }
    lock.lock();
    if (failure && !failure_) failure_ = std::move(failure);
    first_ = (first_ + 1) % kQueued;
    --pending_;
    if (callerWaits_) callerWakes_.notify_one();
  }
}

}  // namespace veltorin
