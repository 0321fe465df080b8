#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/background_writer.hpp"
#include "engine/scan.hpp"
#include "fs/fs.hpp"

namespace veltorin {

// Takes a file's converted text block by block, in order, in place of a scratch file: a text
// compared with one made before, say. A failure it throws ends the writing, as a file's would.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void Take(const char* data, std::size_t size) = 0;
};

// The converted text on its way to the scratch file, written in large blocks. A write failure is
// kept rather than thrown, so the remaining questions are still asked as if the text were held in
// memory; the failure is raised once the file is known to need writing. From a file's second
// block on, blocks are written in the background while the next buffer fills.
class Output {
 public:
  // `scratch` may be null when it could not be made; a failure is then given with Fail.
  Output(FileSystem& fs, ScratchFile* scratch, std::size_t capacity)
      : fs_(&fs),
        scratch_(scratch),
        capacity_(capacity),
        buffer_(std::make_unique_for_overwrite<char[]>(capacity + kChunkRoom)),
        cursor_(buffer_.get()),
        flushMark_(buffer_.get() + capacity) {}
  // The text goes to `sink`, on this thread, instead of a file.
  Output(TextSink& sink, std::size_t capacity)
      : sink_(&sink),
        capacity_(capacity),
        buffer_(std::make_unique_for_overwrite<char[]>(capacity + kChunkRoom)),
        cursor_(buffer_.get()),
        flushMark_(buffer_.get() + capacity) {}

  void Append(const char* data, std::size_t size) {
    if (cursor_ + size > flushMark_ + kChunkRoom) {
      Flush();
      if (size > capacity_) {
        length_ += size;
        if (!failure_) {
          Drain();
          if (!failure_) WriteThrough(data, size);
        }
        return;
      }
    }
    std::memcpy(cursor_, data, size);
    cursor_ += size;
  }

  void Flush();
  // Writes what is left and waits for every write.
  void Finish() {
    Flush();
    Drain();
  }

  // The fast loop writes straight into the buffer: at most kChunkRoom bytes past the cursor,
  // and only while the cursor is not past the flush mark.
  [[nodiscard]] char* cursor() const { return cursor_; }
  [[nodiscard]] const char* flushMark() const { return flushMark_; }
  void SetCursor(char* cursor) { cursor_ = cursor; }

  void Fail(FileError failure) {
    if (!failure_) failure_ = std::move(failure);
  }

  // Counts text that is already in the scratch file.
  void Skip(std::uint64_t size) { length_ += size; }
  // The converted text so far, written or not.
  [[nodiscard]] std::uint64_t length() const {
    return length_ + static_cast<std::uint64_t>(cursor_ - buffer_.get());
  }
  [[nodiscard]] const std::optional<FileError>& failure() const { return failure_; }

 private:
  // Waits for the background writes; their failure becomes this output's.
  void Drain();
  void WriteThrough(const char* data, std::size_t size);

  FileSystem* fs_ = nullptr;
  ScratchFile* scratch_ = nullptr;
  TextSink* sink_ = nullptr;
  const std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  // The buffers handed to the background writer, in the order they come back to be filled.
  std::array<std::unique_ptr<char[]>, BackgroundWriter::kQueued> spares_;
  std::size_t nextSpare_ = 0;
  char* cursor_;
  char* flushMark_;
  std::uint64_t length_ = 0;  // converted text handed to the file (or dropped after a failure)
  unsigned flushes_ = 0;
  std::optional<FileError> failure_;
  std::optional<BackgroundWriter> writer_;  // last: it stops before the buffers go
};

}  // namespace veltorin
