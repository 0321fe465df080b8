#include "engine/background_writer.hpp"

namespace veltorin {

BackgroundWriter::BackgroundWriter(FileSystem& fs, ScratchFile& scratch)
    : fs_(fs), scratch_(scratch), thread_([this] { Run(); }) {}

BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::optional<FileError> BackgroundWriter::Hand(const char* data, std::size_t size) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_ == nullptr; });
  if (failure_) return failure_;
  pending_ = data;
  pendingSize_ = size;
  changed_.notify_all();
  return std::nullopt;
}

std::optional<FileError> BackgroundWriter::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_ == nullptr; });
  return failure_;
}

void BackgroundWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || pending_ != nullptr; });
    if (pending_ == nullptr) return;
    lock.unlock();
    std::optional<FileError> failure;
    try {
      fs_.Write(scratch_.handle, scratch_.path, pending_, pendingSize_);
    } catch (...) {
      // Whatever it is, it belongs to the file being converted, not to this thread.
      failure = CurrentFailure(FsOp::Write, scratch_.path);
    }
    lock.lock();
    if (failure && !failure_) failure_ = std::move(failure);
    pending_ = nullptr;
    changed_.notify_all();
  }
}

}  // namespace veltorin
