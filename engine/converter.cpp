#include "engine/converter.hpp"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <optional>

#include "engine/walker.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltorin {
namespace {

constexpr std::size_t kBlockSize = 1 << 20;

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

// The converted text on its way to the scratch file, written in large blocks. A write failure is
// kept rather than thrown, so the remaining questions are still asked as if the text were held in
// memory; the failure is raised once the file is known to need writing.
class Output {
 public:
  Output(FileSystem& fs, ScratchFile& scratch)
      : fs_(fs), scratch_(scratch), buffer_(std::make_unique<char[]>(kBlockSize)) {}

  void Append(const char* data, std::size_t size) {
    length_ += size;
    if (failure_) return;
    if (used_ + size > kBlockSize) {
      Flush();
      if (size >= kBlockSize) {
        WriteThrough(data, size);
        return;
      }
    }
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
  }

  void Flush() {
    if (used_ > 0 && !failure_) WriteThrough(buffer_.get(), used_);
    used_ = 0;
  }

  void Fail(const FsError& error) {
    if (!failure_) failure_ = error;
  }

  // Counts text that is already in the scratch file.
  void Skip(std::uint64_t size) { length_ += size; }
  [[nodiscard]] std::uint64_t length() const { return length_; }
  [[nodiscard]] const std::optional<FsError>& failure() const { return failure_; }

 private:
  void WriteThrough(const char* data, std::size_t size) {
    try {
      fs_.Write(scratch_.handle, scratch_.path, data, size);
    } catch (const FsError& error) {
      failure_ = error;
    }
  }

  FileSystem& fs_;
  ScratchFile& scratch_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;  // converted text so far, written or not
  std::optional<FsError> failure_;
};

void ShowResult(WindowState& window, const char* text, MessageId id) {
  MessageBoxRequest box;
  box.text = text;
  box.buttons = Buttons::Ok;
  box.defaultButton = Button::Ok;
  box.icon = Icon::None;
  box.id = id;
  window.MessageBox(box);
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

bool PathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Puts the complete scratch file in place of the file: FILE.TMP first, then the backup, then one
// atomic rename over FILE, so FILE is at every moment either the old or the new text.
void ReplaceWithConverted(WindowState& window, FileSystem& fs, const std::string& path,
                          ScratchFile& scratch, const struct stat& original) {
  const std::string tempPath = path + ".TMP";
  const std::string backupPath = path + ".BAK";
  fs.SetMode(scratch.handle, scratch.path, original.st_mode & 07777);
  // The new text must be on the disk before the old one is touched.
  fs.Flush(scratch.handle, scratch.path);
  scratch.handle = FileHandle();

  // An existing FILE.TMP, even a link planted there, is removed, never written through.
  if (PathExists(tempPath)) fs.Remove(tempPath);
  fs.Move(scratch.path, tempPath);
  scratch.path.clear();

  if (window.BackupState() == 1) {
    if (fs.FileExists(backupPath)) fs.Delete(backupPath);
    // A second name keeps FILE in place until the rename below; without hard links the file is
    // moved, and FILE is missing until FILE.TMP takes its name.
    if (!fs.Link(path, backupPath)) fs.Move(path, backupPath);
  } else {
    fs.CheckDeletable(path);
  }
  fs.Replace(tempPath, path);
  fs.FlushFolder(FolderOf(path));
}

}  // namespace

void ConvertFile(WindowState& window, FileSystem& fs, const std::string& path) {
  const EntityTable& table = window.G_Entities();
  FileHandle input = fs.OpenForReading(path);
  const struct stat original = fs.Stat(input, path);

  auto block = std::make_unique<unsigned char[]>(kBlockSize);
  ScratchFile scratch;
  std::optional<Output> output;
  bool found = false;
  bool skip = false;
  std::uint64_t plainPrefix = 0;  // bytes read before the first high byte

  try {
    while (!skip) {
      const std::size_t size =
          fs.Read(input, path, reinterpret_cast<char*>(block.get()), kBlockSize);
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
        output.emplace(fs, scratch);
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
        const std::size_t next = FindHighByte(block.get(), i, size);
        output->Append(reinterpret_cast<const char*>(block.get() + i), next - i);
        i = next;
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
    input = FileHandle();

    if (!found || skip) {
      if (!scratch.path.empty()) RemoveQuietly(fs, scratch.path);
      ShowResult(window, "No character to convert found.", MessageId::NothingToConvert);
      return;
    }
    output->Flush();
    if (output->failure()) throw *output->failure();
    ReplaceWithConverted(window, fs, path, scratch, original);
  } catch (...) {
    scratch.handle = FileHandle();
    if (!scratch.path.empty()) RemoveQuietly(fs, scratch.path);
    throw;
  }
  ShowResult(window, "File converted successfully.", MessageId::FileConverted);
}

void ConvertFolder(WindowState& window, FileSystem& fs, const std::string& folder) {
  WalkFolder(window, fs, folder,
             [&window, &fs](const std::string& file) { ConvertFile(window, fs, file); });
}

}  // namespace veltorin
