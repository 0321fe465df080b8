#include "cli/restore.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/fs/atomic_file.hpp"

namespace veltorin {
namespace {

constexpr std::size_t kBlock = 64 << 10;

// Appends the conversion of `size` bytes: the table's text for each byte 0x80-0xFF it has,
// &#xHH; for one it lacks, every other byte as it is.
void ConvertInto(const EntityTable& table, const char* data, std::size_t size, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const std::string* text = table.Replacement(c)) {
      out += *text;
    } else {
      out += "&#x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      out += ';';
    }
  }
}

// Reads until `size` bytes are in or the file ends; returns how many came.
std::size_t ReadFully(FileSystem& fs, const FileHandle& file, const std::string& path, char* buffer,
                      std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const std::size_t n = fs.Read(file, path, buffer + got, size - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace

std::string BackupPathOf(const std::string& path) {
  return path + ".BAK";
}

RestoreOutcome RestoreFromBackup(FileSystem& fs, const EntityTable& table,
                                 const std::string& path) {
  RestoreOutcome outcome;
  try {
    const std::string backupPath = BackupPathOf(path);
    const FileHandle file = fs.OpenForReading(path);
    if (!fs.LockForConversion(file, path)) {
      throw std::runtime_error("changed while being restored");
    }
    if (!fs.FileExists(backupPath)) {
      outcome.kind = RestoreOutcome::Kind::NoBackup;
      return outcome;
    }
    const FileHandle backup = fs.OpenForReading(backupPath);

    auto input = std::make_unique<char[]>(kBlock);
    auto current = std::make_unique<char[]>(kBlock);
    std::string expected;
    bool same = true;
    while (same) {
      const std::size_t n = fs.Read(backup, backupPath, input.get(), kBlock);
      if (n == 0) break;
      outcome.bytesOut += n;
      expected.clear();
      ConvertInto(table, input.get(), n, expected);
      for (std::size_t at = 0; same && at < expected.size(); at += kBlock) {
        const std::size_t want = std::min(kBlock, expected.size() - at);
        const std::size_t got = ReadFully(fs, file, path, current.get(), want);
        outcome.bytesIn += got;
        same = got == want && std::memcmp(current.get(), expected.data() + at, want) == 0;
      }
    }
    // FILE must end where the conversion does.
    if (same) {
      char extra = 0;
      const std::size_t got = fs.Read(file, path, &extra, 1);
      outcome.bytesIn += got;
      same = got == 0;
    }
    if (!same) {
      outcome.kind = RestoreOutcome::Kind::Changed;
      return outcome;
    }
    // The backup's bytes on the disk before its name moves; the rename on the disk after.
    fs.Flush(backup, backupPath);
    fs.Replace(backupPath, path);
    FlushFolderOf(fs, path);
    outcome.kind = RestoreOutcome::Kind::Restored;
  } catch (...) {
    outcome.kind = RestoreOutcome::Kind::Failed;
    outcome.failure = std::current_exception();
  }
  return outcome;
}

}  // namespace veltorin
