#include "cli/restore.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "cli/batch_file_system.hpp"
#include "cli/name_quoting.hpp"
#include "cli/report.hpp"
#include "engine/convert_file.hpp"
#include "engine/convert_text.hpp"
#include "engine/output_buffer.hpp"
#include "engine/prepare.hpp"
#include "fs/atomic_file.hpp"

namespace veltorin {
namespace {

constexpr std::size_t kBlock = 64 << 10;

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

// What a directory entry that is no regular file is, for the reason of a failure.
std::string KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// The conversion of FILE.BAK compared with FILE as it is made, from FILE's start.
class Comparison final : public TextTarget, TextSink {
 public:
  Comparison(FileSystem& fs, const FileHandle& file, const std::string& path)
      : fs_(fs), file_(file), path_(path), current_(std::make_unique<char[]>(kBlock)) {}

  Output& Start(std::uint64_t) override {
    Drop();
    fs_.Rewind(file_, path_);
    same_ = true;
    compared_ = 0;
    output_.emplace(static_cast<TextSink&>(*this), kBlock);
    return *output_;
  }
  void Drop() override { output_.reset(); }
  [[nodiscard]] bool SkipsPlainStart() const override { return false; }

  void Take(const char* data, std::size_t size) override {
    for (std::size_t at = 0; same_ && at < size; at += kBlock) {
      const std::size_t want = std::min(kBlock, size - at);
      const std::size_t got = ReadFully(fs_, file_, path_, current_.get(), want);
      compared_ += got;
      same_ = got == want && std::memcmp(current_.get(), data + at, want) == 0;
    }
  }

  // Whether FILE is the whole text made; the bytes of FILE read for it.
  bool Same(std::uint64_t& compared) {
    output_->Finish();
    if (output_->failure()) throw FsError(*output_->failure());
    if (same_) {
      // FILE must end where the text does.
      char extra = 0;
      const std::size_t got = fs_.Read(file_, path_, &extra, 1);
      compared_ += got;
      same_ = got == 0;
    }
    compared = compared_;
    return same_;
  }

 private:
  FileSystem& fs_;
  const FileHandle& file_;
  const std::string& path_;
  std::unique_ptr<char[]> current_;
  std::optional<Output> output_;
  bool same_ = true;
  std::uint64_t compared_ = 0;
};

// The one answer to a byte the table lacks that converts.
class ConvertingPrompter final : public Prompter {
 public:
  [[nodiscard]] bool ConvertAnyway(const UnknownByte&) override { return true; }
};

// Whether FILE is, from where both are read now, exactly the conversion of FILE.BAK. Counts the
// bytes read of each.
bool IsConversionOf(FileSystem& fs, const TextRecipe& recipe, const Place& place,
                    const FileHandle& file, const std::string& path, const FileHandle& backup,
                    const std::string& backupPath, const struct stat& backupInfo,
                    RestoreOutcome& outcome) {
  Comparison comparison(fs, file, path);
  ConvertingPrompter prompter;
  Outcome converted;
  PageFacts facts;
  const std::optional<std::uint64_t> read = ConvertText(
      fs, backup, backupPath, static_cast<std::uint64_t>(std::max<off_t>(backupInfo.st_size, 0)),
      recipe, place.name, prompter, path, comparison, converted, facts);
  if (!read) {
    outcome.bytesOut = BytesIn(converted);
    return false;
  }
  outcome.bytesOut = *read;
  return comparison.Same(outcome.bytesIn);
}

// Whether two open files of the same size hold the same bytes, read from their starts.
bool SameBytes(FileSystem& fs, const Place& one, const Place& other) {
  const FileHandle a = fs.OpenForReading(one);
  const FileHandle b = fs.OpenForReading(other);
  const std::string aPath = one.path();
  const std::string bPath = other.path();
  auto first = std::make_unique<char[]>(kBlock);
  auto second = std::make_unique<char[]>(kBlock);
  for (;;) {
    const std::size_t n = ReadFully(fs, a, aPath, first.get(), kBlock);
    if (ReadFully(fs, b, bPath, second.get(), kBlock) != n) return false;
    if (std::memcmp(first.get(), second.get(), n) != 0) return false;
    if (n < kBlock) return true;
  }
}

// Removes FILE.BAK once FILE holds its bytes, unless its name no longer names the backup read.
void RemoveBackup(FileSystem& fs, const Place& backup, const struct stat& read,
                  RestoreOutcome& outcome) {
  try {
    const std::optional<struct stat> named = fs.StatEntry(backup);
    if (named && named->st_dev == read.st_dev && named->st_ino == read.st_ino) {
      static_cast<void>(fs.Remove(backup));
    }
    FlushFolderOf(fs, backup);
  } catch (...) {
    outcome.afterFailure = CurrentFailure(FsOp::Remove, backup.path());
  }
}

}  // namespace

std::string BackupPathOf(const std::string& path) {
  return path + ".BAK";
}

RestoreOutcome RestoreFromBackup(FileSystem& fs, const TextRecipe& recipe, const Place& place) {
  RestoreOutcome outcome;
  try {
    const std::string path = place.path();
    const Place backupPlace = place.WithSuffix(".BAK");
    const std::string backupPath = backupPlace.path();
    const FileHandle file = OpenAndLock(fs, place, ChangedWhileRestoring());
    const struct stat current = fs.Stat(file, path);
    const std::optional<struct stat> named = fs.StatEntry(backupPlace);
    if (!named) {
      outcome.kind = RestoreOutcome::Kind::NoBackup;
      return outcome;
    }
    if (!S_ISREG(named->st_mode)) {
      outcome.kind = RestoreOutcome::Kind::BackupNotAFile;
      outcome.backupKind = KindOf(named->st_mode);
      return outcome;
    }
    FileHandle backup;
    try {
      backup = fs.OpenForReading(backupPlace);
    } catch (const FsError& error) {
      // Swapped for a link since it was looked at: never followed.
      if (error.code() != std::errc::too_many_symbolic_link_levels) throw;
      throw FsError(FsOp::Open, backupPath, ChangedWhileRestoring());
    }
    const struct stat original = fs.Stat(backup, backupPath);

    if (!IsConversionOf(fs, recipe, place, file, path, backup, backupPath, original, outcome)) {
      // A restore stopped after its rename left FILE.BAK beside the restored FILE: finish it.
      if (current.st_size == original.st_size && SameBytes(fs, place, backupPlace) &&
          fs.Unchanged(file, place, current)) {
        outcome.kind = RestoreOutcome::Kind::Restored;
        RemoveBackup(fs, backupPlace, original, outcome);
        return outcome;
      }
      outcome.kind = RestoreOutcome::Kind::NotConversion;
      return outcome;
    }
    // FILE.BAK's bytes in a new file with FILE's own metadata, on the disk before FILE's name
    // moves to it.
    AtomicFile restored(fs, place.folder);
    fs.CopyPrefix(backup, backupPath, restored.scratch().handle, restored.path(),
                  static_cast<std::uint64_t>(std::max<off_t>(original.st_size, 0)));
    restored.KeepAttributesOf(file, path, current);
    restored.FlushAndClose();
    // Nothing is replaced when FILE or FILE.BAK changed since they were compared.
    if (!fs.Unchanged(file, place, current) || !fs.Unchanged(backup, backupPlace, original)) {
      throw FsError(FsOp::Stat, path, ChangedWhileRestoring());
    }
    restored.ReplaceOver(place);
    outcome.kind = RestoreOutcome::Kind::Restored;
    RemoveBackup(fs, backupPlace, original, outcome);
  } catch (...) {
    outcome.kind = RestoreOutcome::Kind::Failed;
    outcome.failure = CurrentFailure(FsOp::Convert, place.path());
  }
  return outcome;
}

namespace {

// After a restored file's path: its backup could not be removed. (A failed flush of the folder
// is not reported, as after a conversion.)
std::string BackupLeftNote(const std::optional<FileError>& failure, const std::string& path) {
  if (!failure || failure->op != FsOp::Remove) return {};
  return " (" + QuoteName(BackupPathOf(path)) + " left: " + failure->reason() + ")";
}

}  // namespace

FileResult RestoreFile(FileSystem& fs, const TextRecipe& recipe, const Place& place,
                       const std::string& path, const std::function<std::string()>& conversion) {
  const RestoreOutcome outcome = RestoreFromBackup(fs, recipe, place);
  FileResult result(FileVerdict::Failed, path);
  result.bytesIn = outcome.bytesIn;
  switch (outcome.kind) {
    case RestoreOutcome::Kind::Restored:
      result.verdict = FileVerdict::Restored;
      result.bytesOut = outcome.bytesOut;
      result.detail = BackupLeftNote(outcome.afterFailure, path);
      break;
    case RestoreOutcome::Kind::NoBackup:
      result.verdict = FileVerdict::Unchanged;
      result.bytesOut = outcome.bytesIn;
      break;
    case RestoreOutcome::Kind::NotConversion:
      result.detail =
          "not the conversion of " + QuoteName(BackupPathOf(path)) + " with " + conversion();
      break;
    case RestoreOutcome::Kind::BackupNotAFile:
      result.detail = QuoteName(BackupPathOf(path)) + " is " + outcome.backupKind + ", not a file";
      break;
    case RestoreOutcome::Kind::Failed:
      if (BatchFileSystem::IsStopped(*outcome.failure)) return {FileVerdict::Stopped, path, {}};
      result.detail = FailureReason(*outcome.failure, path);
      break;
  }
  return result;
}

}  // namespace veltorin
