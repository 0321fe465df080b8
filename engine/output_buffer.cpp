#include "engine/output_buffer.hpp"

#include <system_error>
#include <utility>

namespace veltorin {

void Output::Flush() {
  const auto used = static_cast<std::size_t>(cursor_ - buffer_.get());
  length_ += used;
  cursor_ = buffer_.get();
  if (used == 0 || failure_) return;
  if (!writer_ && sink_ == nullptr && ++flushes_ == 2) {
    for (auto& spare : spares_)
      spare = std::make_unique_for_overwrite<char[]>(capacity_ + kChunkRoom);
    try {
      writer_.emplace(*fs_, *scratch_);
    } catch (const std::system_error&) {
      // No thread to be had: this one writes, as for a small file.
    }
  }
  if (!writer_) {
    WriteThrough(buffer_.get(), used);
    return;
  }
  failure_ = writer_->Hand(buffer_.get(), used);
  // The oldest buffer handed over is written once Hand returns: kQueued are handed after it.
  std::swap(buffer_, spares_[nextSpare_]);
  nextSpare_ = (nextSpare_ + 1) % spares_.size();
  cursor_ = buffer_.get();
  flushMark_ = buffer_.get() + capacity_;
}

void Output::Drain() {
  if (!writer_) return;
  std::optional<FileError> failure = writer_->Wait();
  if (failure && !failure_) failure_ = std::move(failure);
}

void Output::WriteThrough(const char* data, std::size_t size) {
  try {
    if (sink_ != nullptr) {
      sink_->Take(data, size);
    } else {
      fs_->Write(scratch_->handle, scratch_->path, data, size);
    }
  } catch (...) {
    failure_ = CurrentFailure(FsOp::Write, sink_ != nullptr ? std::string() : scratch_->path);
  }
}

}  // namespace veltorin
