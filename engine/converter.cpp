#include "engine/converter.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/walker.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltorin {
namespace {

// Input is read in blocks small enough to stay in the processor's own cache together with the
// output being built (256 KiB blocks made a large file a third slower); output is written in
// larger ones, which a file system takes faster. Small files get buffers of their own size.
constexpr std::size_t kReadBlock = 64 << 10;
constexpr std::size_t kWriteBlock = 1 << 20;
constexpr std::size_t kMinBlock = 4 << 10;
// The fast loop takes 16 input bytes at a time and copies each replacement as one 16-byte store.
constexpr std::size_t kChunk = 16;
constexpr std::size_t kSlot = 16;
// Loads of the fast loop reach up to 31 bytes past a chunk's start.
constexpr std::size_t kReadPadding = 2 * kChunk;
// The most one chunk can put into the output buffer past its cursor: a full slot for every byte
// and a 16-byte store of plain bytes after the last one.
constexpr std::size_t kChunkRoom = kChunk * kSlot + kChunk;

// The index of the first byte at or above 0x80 in [from, size), or `size` when there is none.
std::size_t FindHighByte(const unsigned char* data, std::size_t from, std::size_t size) {
  std::size_t i = from;
#if defined(__SSE2__)
  while (i + 32 <= size) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
    // movemask gathers the top bit of every byte.
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) {
      int low = _mm_movemask_epi8(a);
      if (low != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(low)));
      int high = _mm_movemask_epi8(b);
      return i + 16 + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
    }
    i += 32;
  }
#endif
  while (i + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    word &= 0x8080808080808080ULL;
    if (word != 0) return i + static_cast<std::size_t>(__builtin_ctzll(word) >> 3);
    i += 8;
  }
  while (i < size && data[i] < 0x80) ++i;
  return i;
}

// One bit per byte of the 16 at `p`, set where the byte is 0x80 or above.
inline unsigned HighBytesMask(const unsigned char* p) {
#if defined(__SSE2__)
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
#else
  unsigned mask = 0;
  for (unsigned k = 0; k < kChunk; ++k) mask |= static_cast<unsigned>(p[k] >> 7) << k;
  return mask;
#endif
}

inline void Copy16(char* to, const void* from) {
  std::memcpy(to, from, 16);
}

// The table's replacements for bytes 0x80-0xFF in fixed 16-byte slots, taken once per file, so
// the fast loop copies one with a single store. Bytes without an entry, or with one longer than
// a slot, are left to the careful path.
struct ReplacementSlots {
  explicit ReplacementSlots(const EntityTable& table) {
    for (unsigned code = 0; code < 128; ++code) {
      const std::string* value = table.Replacement(static_cast<unsigned char>(code + 0x80));
      if (value == nullptr || value->size() > kSlot) continue;
      std::memcpy(text[code], value->data(), value->size());
      length[code] = static_cast<std::uint8_t>(value->size());
      inSlot[code] = true;
    }
  }
  alignas(16) char text[128][kSlot]{};
  std::uint8_t length[128]{};
  bool inSlot[128]{};
};

// Writes the full buffers of a large file's output on a thread of its own, in the order they
// come, so the copy into the file runs while the next buffer is being converted. One buffer is
// written at a time; the first failure is kept and ends the writing.
class BackgroundWriter {
 public:
  BackgroundWriter(FileSystem& fs, ScratchFile& scratch)
      : fs_(fs), scratch_(scratch), thread_([this] { Run(); }) {}
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Waits for the buffer handed over before, then hands over this one, which must stay as it is
  // until the next call or Wait. Returns the failure of an earlier write, if any.
  std::optional<FsError> Hand(const char* data, std::size_t size) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == nullptr; });
    if (failure_) return failure_;
    pending_ = data;
    pendingSize_ = size;
    changed_.notify_all();
    return std::nullopt;
  }

  // Waits until every buffer handed over is written; returns the first failure, if any.
  std::optional<FsError> Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == nullptr; });
    return failure_;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || pending_ != nullptr; });
      if (pending_ == nullptr) return;
      lock.unlock();
      std::optional<FsError> failure;
      try {
        fs_.Write(scratch_.handle, scratch_.path, pending_, pendingSize_);
      } catch (const FsError& error) {
        failure = error;
      }
      lock.lock();
      if (failure && !failure_) failure_ = std::move(failure);
      pending_ = nullptr;
      changed_.notify_all();
    }
  }

  FileSystem& fs_;
  ScratchFile& scratch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* pending_ = nullptr;
  std::size_t pendingSize_ = 0;
  std::optional<FsError> failure_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything it uses is there
};

// The converted text on its way to the scratch file, written in large blocks. A write failure is
// kept rather than thrown, so the remaining questions are still asked as if the text were held in
// memory; the failure is raised once the file is known to need writing. From a file's second
// block on, blocks are written in the background while the other buffer fills.
class Output {
 public:
  Output(FileSystem& fs, ScratchFile& scratch, std::size_t capacity)
      : fs_(fs),
        scratch_(scratch),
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

  void Flush() {
    const auto used = static_cast<std::size_t>(cursor_ - buffer_.get());
    length_ += used;
    cursor_ = buffer_.get();
    if (used == 0 || failure_) return;
    if (!writer_ && ++flushes_ == 2) {
      spare_ = std::make_unique_for_overwrite<char[]>(capacity_ + kChunkRoom);
      try {
        writer_.emplace(fs_, scratch_);
      } catch (const std::system_error&) {
        // No thread to be had: this one writes, as for a small file.
      }
    }
    if (!writer_) {
      WriteThrough(buffer_.get(), used);
      return;
    }
    failure_ = writer_->Hand(buffer_.get(), used);
    std::swap(buffer_, spare_);
    cursor_ = buffer_.get();
    flushMark_ = buffer_.get() + capacity_;
  }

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

  void Fail(const FsError& error) {
    if (!failure_) failure_ = error;
  }

  // Counts text that is already in the scratch file.
  void Skip(std::uint64_t size) { length_ += size; }
  // The converted text so far, written or not.
  [[nodiscard]] std::uint64_t length() const {
    return length_ + static_cast<std::uint64_t>(cursor_ - buffer_.get());
  }
  [[nodiscard]] const std::optional<FsError>& failure() const { return failure_; }

 private:
  // Waits for the background writes; their failure becomes this output's.
  void Drain() {
    if (!writer_) return;
    std::optional<FsError> failure = writer_->Wait();
    if (failure && !failure_) failure_ = std::move(failure);
  }

  void WriteThrough(const char* data, std::size_t size) {
    try {
      fs_.Write(scratch_.handle, scratch_.path, data, size);
    } catch (const FsError& error) {
      failure_ = error;
    }
  }

  FileSystem& fs_;
  ScratchFile& scratch_;
  const std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<char[]> spare_;  // the buffer being written in the background
  char* cursor_;
  char* flushMark_;
  std::uint64_t length_ = 0;  // converted text handed to the file (or dropped after a failure)
  unsigned flushes_ = 0;
  std::optional<FsError> failure_;
  std::optional<BackgroundWriter> writer_;  // last: it stops before the buffers go
};

// Converts block[from, size) into the output, plain bytes and bytes whose replacement fits a
// slot, until a byte that needs the careful path; returns that byte's index, or `size`. The
// block must have kReadPadding readable bytes after `size`.
std::size_t ConvertRun(const unsigned char* block, std::size_t from, std::size_t size,
                       const ReplacementSlots& slots, Output& output) {
  char* out = output.cursor();
  const char* flushMark = output.flushMark();
  std::size_t i = from;
  while (i + kChunk <= size) {
    if (out > flushMark) {
      output.SetCursor(out);
      output.Flush();
      out = output.cursor();
      flushMark = output.flushMark();
    }
    const unsigned char* chunk = block + i;
    unsigned mask = HighBytesMask(chunk);
    // The chunk as it is; each high byte then moves the rest of it along behind its
    // replacement, one store for the replacement and one for the bytes after it.
    Copy16(out, chunk);
    unsigned done = 0;  // bytes of the chunk already in place
    while (mask != 0) {
      const auto at = static_cast<unsigned>(__builtin_ctz(mask));
      const unsigned code = chunk[at] - 0x80u;
      out += at - done;
      if (!slots.inSlot[code]) {
        output.SetCursor(out);
        return i + at;
      }
      Copy16(out, slots.text[code]);
      out += slots.length[code];
      done = at + 1;
      Copy16(out, chunk + done);
      mask &= mask - 1;
    }
    out += kChunk - done;
    i += kChunk;
  }
  if (out > flushMark) {
    output.SetCursor(out);
    output.Flush();
    out = output.cursor();
  }
  // Fewer than 16 bytes left: they fit in the room past the mark.
  for (; i < size; ++i) {
    const unsigned char byte = block[i];
    if (byte < 0x80) {
      *out++ = static_cast<char>(byte);
      continue;
    }
    const unsigned code = byte - 0x80u;
    if (!slots.inSlot[code]) break;
    Copy16(out, slots.text[code]);
    out += slots.length[code];
  }
  output.SetCursor(out);
  return i;
}

// Asks about a byte the table lacks; true to convert it anyway.
bool AskUnknownByte(WindowState& window, const std::string& path, unsigned char byte,
                    std::uint64_t position) {
  MessageBoxRequest box;
  box.text = "Unknown character: " + std::to_string(byte) + kCrLf + "File: " + path + kCrLf +
             "Pos: " + std::to_string(position) + kCrLf + "Convert anyway? (\"No\" skips file.)";
  box.buttons = Buttons::YesNo;
  box.defaultButton = Button::No;
  box.icon = Icon::None;
  box.title = window.Caption();
  box.id = MessageId::UnknownCharacter;
  box.byte = byte;
  box.position = position;
  return window.MessageBox(box) == Button::Yes;
}

void RemoveQuietly(FileSystem& fs, const std::string& path) {
  try {
    fs.Remove(path);
  } catch (const FsError&) {
    // Only our own scratch file: nothing the user's files depend on.
  }
}

// Removes an earlier FILE.TMP (even a link planted there: it is never written through).
void RemoveStaleTemp(FileSystem& fs, const std::string& tempPath) {
  try {
    fs.Remove(tempPath);
  } catch (const FsError& error) {
    if (error.code() != std::errc::no_such_file_or_directory) throw;
  }
}

// Where the file system has no hard links: FILE.BAK becomes a flushed copy of FILE, so FILE
// itself stays in place until the converted text takes its name.
void CopyToBackup(FileSystem& fs, const FileHandle& input, const std::string& path,
                  const std::string& backupPath, const struct stat& original) {
  ScratchFile copy = fs.CreateScratch(FolderOf(path));
  try {
    fs.CopyPrefix(input, path, copy.handle, copy.path,
                  static_cast<std::uint64_t>(std::max<off_t>(original.st_size, 0)));
    fs.SetMode(copy.handle, copy.path, original.st_mode & 07777);
    fs.Flush(copy.handle, copy.path);
    copy.handle = FileHandle();
    fs.Move(copy.path, backupPath);
  } catch (const FsError&) {
    copy.handle = FileHandle();
    RemoveQuietly(fs, copy.path);
    throw;
  }
}

// Puts the complete scratch file in place of the file with one atomic rename, after the backup,
// so FILE is at every moment either the old or the new text and, on the way, no name but the
// scratch file's is added. When a step fails, the converted text is left as FILE.TMP. The new
// text must be on the disk before the old one is touched: it is flushed here unless `flushed`.
void ReplaceWithConverted(WindowState& window, FileSystem& fs, const std::string& path,
                          const FileHandle& input, ScratchFile& scratch,
                          const struct stat& original, bool flushed) {
  const std::string tempPath = path + ".TMP";
  const std::string backupPath = path + ".BAK";
  if (!flushed) fs.Flush(scratch.handle, scratch.path);
  scratch.handle = FileHandle();

  RemoveStaleTemp(fs, tempPath);
  try {
    if (window.BackupState() == 1) {
      if (fs.FileExists(backupPath)) fs.Delete(backupPath);
      // A second name for the unconverted file, which stays at FILE until the rename below.
      if (!fs.Link(path, backupPath)) CopyToBackup(fs, input, path, backupPath, original);
    } else {
      fs.CheckDeletable(path);
    }
    fs.Replace(scratch.path, path);
  } catch (const FsError&) {
    try {
      fs.Move(scratch.path, tempPath);
      scratch.path.clear();
    } catch (const FsError&) {
      // The scratch file is removed when the conversion goes.
    }
    throw;
  }
  scratch.path.clear();
}

// Opens the file and holds a lock on it until the conversion ends, so two conversions of one
// file (two runs over one tree) cannot both take the original as their backup. A file replaced
// between the open and the lock is opened again.
FileHandle OpenAndLock(FileSystem& fs, const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    FileHandle input = fs.OpenForReading(path);
    if (fs.LockForConversion(input, path)) return input;
    if (attempt == 2) {
      throw FsError("lock", path, std::make_error_code(std::errc::device_or_resource_busy));
    }
  }
}

// A file whose converted text stands complete in a scratch file beside it, not yet in place. The
// file stays open and locked until this goes; the scratch file, unless put in place, goes too.
struct PreparedConversion {
  PreparedConversion(FileSystem& fs, std::string path, FileHandle input, ScratchFile scratch,
                     const struct stat& original)
      : fs(&fs),
        path(std::move(path)),
        input(std::move(input)),
        scratch(std::move(scratch)),
        original(original) {}
  PreparedConversion(PreparedConversion&& other) noexcept
      : fs(std::exchange(other.fs, nullptr)),
        path(std::move(other.path)),
        input(std::move(other.input)),
        scratch(std::move(other.scratch)),
        original(other.original) {}
  PreparedConversion& operator=(PreparedConversion&& other) noexcept {
    if (this != &other) {
      Discard();
      fs = std::exchange(other.fs, nullptr);
      path = std::move(other.path);
      input = std::move(other.input);
      scratch = std::move(other.scratch);
      original = other.original;
    }
    return *this;
  }
  ~PreparedConversion() { Discard(); }

  void Discard() {
    scratch.handle = FileHandle();
    if (fs != nullptr && !scratch.path.empty()) RemoveQuietly(*fs, scratch.path);
    scratch.path.clear();
  }

  FileSystem* fs;
  std::string path;
  FileHandle input;
  ScratchFile scratch;
  struct stat original;
};

// Reads the file, asks its questions and writes the converted text to a scratch file beside it,
// whose write-back is started. Returns nothing, having shown the closing box, when there is
// nothing to put in place.
std::optional<PreparedConversion> Prepare(WindowState& window, FileSystem& fs,
                                          const std::string& path) {
  const EntityTable& table = window.G_Entities();
  FileHandle input = OpenAndLock(fs, path);
  const struct stat original = fs.Stat(input, path);

  // A buffer no larger than the file needs (its size is a hint: the file may grow meanwhile).
  const auto expected = static_cast<std::uint64_t>(std::max<off_t>(original.st_size, 0));
  const std::size_t blockSize = std::clamp<std::uint64_t>(expected + 1, kMinBlock, kReadBlock);
  auto block = std::make_unique_for_overwrite<unsigned char[]>(blockSize + kReadPadding);
  std::memset(block.get() + blockSize, 0, kReadPadding);
  ScratchFile scratch;
  std::optional<ReplacementSlots> slots;
  std::optional<Output> output;
  bool found = false;
  bool skip = false;
  std::uint64_t plainPrefix = 0;  // bytes read before the first high byte

  try {
    while (!skip) {
      const std::size_t size =
          fs.Read(input, path, reinterpret_cast<char*>(block.get()), blockSize);
      if (size == 0) break;
      std::size_t i = 0;
      if (!found) {
        i = FindHighByte(block.get(), 0, size);
        if (i == size) {
          plainPrefix += size;
          continue;
        }
        // The first byte to convert: from here on the text goes to a scratch file, starting with
        // the plain bytes before it.
        found = true;
        slots.emplace(table);
        const std::uint64_t left = expected > plainPrefix ? expected - plainPrefix : 0;
        output.emplace(fs, scratch,
                       std::clamp<std::uint64_t>(left + left / 4, kMinBlock, kWriteBlock));
        try {
          scratch = fs.CreateScratch(FolderOf(path));
          if (plainPrefix > 0)
            fs.CopyPrefix(input, path, scratch.handle, scratch.path, plainPrefix);
        } catch (const FsError& error) {
          output->Fail(error);
        }
        output->Skip(plainPrefix);
        output->Append(reinterpret_cast<const char*>(block.get()), i);
      }
      while (i < size) {
        i = ConvertRun(block.get(), i, size, *slots, *output);
        if (i == size) break;
        const unsigned char byte = block[i];
        if (const std::string* replacement = table.Replacement(byte)) {
          output->Append(replacement->data(), replacement->size());
        } else if (AskUnknownByte(window, path, byte, output->length() + 1)) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          const char reference[6] = {'&', '#', 'x', kHex[byte >> 4], kHex[byte & 15], ';'};
          output->Append(reference, sizeof reference);
        } else {
          skip = true;
          break;
        }
        ++i;
      }
    }

    if (!found || skip) {
      if (!scratch.path.empty()) RemoveQuietly(fs, scratch.path);
      ShowOkBox(window, "No character to convert found.", Icon::None, std::nullopt,
                MessageId::NothingToConvert);
      return std::nullopt;
    }
    output->Finish();
    if (output->failure()) throw *output->failure();
    fs.SetMode(scratch.handle, scratch.path, original.st_mode & 07777);
    fs.StartFlush(scratch.handle);
  } catch (...) {
    output.reset();  // no write goes on once the scratch file is closed
    scratch.handle = FileHandle();
    if (!scratch.path.empty()) RemoveQuietly(fs, scratch.path);
    throw;
  }
  output.reset();
  return PreparedConversion(fs, path, std::move(input), std::move(scratch), original);
}

// Puts a prepared conversion's text in place of its file.
void Commit(WindowState& window, FileSystem& fs, PreparedConversion& prepared, bool flushed) {
  ReplaceWithConverted(window, fs, prepared.path, prepared.input, prepared.scratch,
                       prepared.original, flushed);
}

void ShowConverted(WindowState& window) {
  ShowOkBox(window, "File converted successfully.", Icon::None, std::nullopt,
            MessageId::FileConverted);
}

}  // namespace

void ConvertFile(WindowState& window, FileSystem& fs, const std::string& path) {
  std::optional<PreparedConversion> prepared = Prepare(window, fs, path);
  if (!prepared) return;
  Commit(window, fs, *prepared, false);
  fs.FlushFolder(FolderOf(path));
  ShowConverted(window);
}

void ConvertFiles(std::vector<FileToConvert>& files, FileSystem& fs) {
  // The prepared conversions stay until the end, each file open and locked; a failed one is
  // marked in its entry and left alone.
  std::vector<std::optional<PreparedConversion>> prepared(files.size());
  auto active = [&](std::size_t i) { return prepared[i].has_value() && !files[i].failure; };

  // First every file's text, each written out while the next one is made.
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      prepared[i] = Prepare(*files[i].window, fs, files[i].path);
    } catch (...) {
      files[i].failure = std::current_exception();
    }
  }

  // The file systems of the files to put in place. Where one can, it is flushed at once, through
  // the file opened first on it, so the flush reports a failure of any write made since.
  struct Device {
    dev_t id;
    std::size_t opener;
    bool flushedWhole = false;
  };
  std::vector<Device> devices;
  std::vector<std::size_t> deviceOf(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!active(i)) continue;
    const dev_t id = prepared[i]->original.st_dev;
    auto found = std::find_if(devices.begin(), devices.end(),
                              [id](const Device& device) { return device.id == id; });
    deviceOf[i] = static_cast<std::size_t>(found - devices.begin());
    if (found == devices.end()) devices.push_back({id, i});
  }
  // A failed flush of a file system fails every file on it: which of them did not reach the
  // disk is not known.
  auto flushWhole = [&](std::size_t d) {
    Device& device = devices[d];
    try {
      device.flushedWhole =
          fs.FlushFileSystem(prepared[device.opener]->input, files[device.opener].path);
    } catch (...) {
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (active(i) && deviceOf[i] == d) files[i].failure = std::current_exception();
      }
    }
  };

  // Then the texts flushed, then each one put in place (flushed first where that was not done).
  for (std::size_t d = 0; d < devices.size(); ++d) flushWhole(d);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!active(i)) continue;
    try {
      Commit(*files[i].window, fs, *prepared[i], devices[deviceOf[i]].flushedWhole);
    } catch (...) {
      files[i].failure = std::current_exception();
    }
  }

  // Last the renames flushed, once per file system or once per folder; a file counts as
  // converted only when they are on the disk.
  for (std::size_t d = 0; d < devices.size(); ++d) {
    if (devices[d].flushedWhole) flushWhole(d);
  }
  std::vector<std::pair<std::string, std::exception_ptr>> folders;  // flushed, and how it went
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!active(i) || devices[deviceOf[i]].flushedWhole) continue;
    std::string folder = FolderOf(files[i].path);
    auto flushed = std::find_if(folders.begin(), folders.end(),
                                [&folder](const auto& entry) { return entry.first == folder; });
    if (flushed == folders.end()) {
      std::exception_ptr failure;
      try {
        fs.FlushFolder(folder);
      } catch (...) {
        failure = std::current_exception();
      }
      flushed = folders.insert(folders.end(), {std::move(folder), failure});
    }
    if (flushed->second) files[i].failure = flushed->second;
  }

  for (std::size_t i = 0; i < files.size(); ++i) {
    if (active(i)) ShowConverted(*files[i].window);
  }
}

void ConvertFolder(WindowState& window, FileSystem& fs, const std::string& folder) {
  WalkFolder(window, fs, folder,
             [&window, &fs](const std::string& file) { ConvertFile(window, fs, file); });
}

}  // namespace veltorin
