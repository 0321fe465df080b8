#include "engine/replace.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>

namespace veltorin {
namespace {

// Removes an earlier FILE.TMP (even a link planted there: it is never written through). Where
// FILE's name leaves no room for the suffix there is none; a failure then removes the scratch
// file instead of leaving it as FILE.TMP.
void RemoveStaleTemp(FileSystem& fs, const Place& temp) {
  try {
    static_cast<void>(fs.Remove(temp));
  } catch (const FsError& error) {
    if (error.code() != std::errc::filename_too_long) throw;
  }
}

// Where the file system has no hard links: FILE.BAK becomes a flushed copy of FILE, so FILE
// itself stays in place until the converted text takes its name.
void CopyToBackup(FileSystem& fs, const FileHandle& input, const std::string& path,
                  const Place& backup, const struct stat& original, const FolderRef& folder) {
  AtomicFile copy(fs, folder);
  fs.CopyPrefix(input, path, copy.scratch().handle, copy.path(),
                static_cast<std::uint64_t>(std::max<off_t>(original.st_size, 0)));
  copy.KeepAttributesOf(input, path, original);
  copy.FlushAndClose();
  copy.MoveTo(backup);
}

// Fails, changing nothing, unless FILE is still the file that was opened and read to its end.
void CheckUnchanged(FileSystem& fs, const PreparedConversion& prepared) {
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(prepared.original.st_size, 0));
  if (prepared.bytesIn != size ||
      !fs.Unchanged(prepared.input, prepared.place, prepared.original)) {
    throw FsError(FsOp::Stat, prepared.path, ChangedWhileConverting());
  }
}

bool SameFile(const std::optional<struct stat>& named, const struct stat& file) {
  return named && named->st_dev == file.st_dev && named->st_ino == file.st_ino;
}

// A name beside FILE (FILE.TMP, FILE.BAK) that turns out to be FILE's own entry, as where the
// system sees the names cut short, is never removed or renamed over: that would lose FILE. A
// second name of FILE's file is told apart by its link count.
void CheckNotFileItself(FileSystem& fs, const PreparedConversion& prepared, const Place& name) {
  if (!SameFile(fs.StatEntry(name), prepared.original)) return;
  if (fs.Stat(prepared.input, prepared.path).st_nlink > 1) return;
  throw FsError(FsOp::Remove, name.path(), std::make_error_code(std::errc::file_exists),
                "the same file as " + prepared.path);
}

}  // namespace

void ReplaceWithConverted(FileSystem& fs, const ConversionOptions& options,
                          PreparedConversion& prepared, bool flushed, ReplaceProgress* progress) {
  ReplaceProgress untold;
  ReplaceProgress& at = progress != nullptr ? *progress : untold;
  const Place& place = prepared.place;
  AtomicFile& converted = prepared.converted;
  const Place temp = place.WithSuffix(".TMP");
  const Place backup = place.WithSuffix(".BAK");
  // 1. The converted text on the disk, its descriptor closed.
  at.step = FileStep::WriteTemp;
  if (flushed) {
    converted.Close();
  } else {
    converted.FlushAndClose();
  }
  // 2. Nothing is touched for a file another program changed meanwhile: the lock keeps out only
  // other conversions.
  at.step = FileStep::Replace;
  try {
    CheckUnchanged(fs, prepared);
  } catch (const FsError&) {
    converted.Discard();
    throw;
  }
  // 3. No earlier FILE.TMP in the way of the one a failure leaves.
  at.step = FileStep::DeleteTemp;
  CheckNotFileItself(fs, prepared, temp);
  RemoveStaleTemp(fs, temp);
  bool backupMade = false;
  try {
    // 4. The backup, or the check that FILE may be deleted.
    if (options.Backup()) {
      at.step = FileStep::MakeBackup;
      const std::optional<struct stat> old = fs.StatEntry(backup);
      if (SameFile(old, prepared.original)) {
        // Already a second name of the unconverted file (a conversion stopped after making it):
        // it stays, whatever happens next.
        CheckNotFileItself(fs, prepared, backup);
      } else {
        // A folder there is not deleted: the link below then fails for it.
        if (old && !S_ISDIR(old->st_mode)) {
          at.step = FileStep::DeleteBackup;
          fs.Delete(backup);
          at.step = FileStep::MakeBackup;
        }
        // A second name for the unconverted file, which stays at FILE until the rename below.
        if (!fs.Link(place, backup)) {
          CopyToBackup(fs, prepared.input, prepared.path, backup, prepared.original, place.folder);
        }
        backupMade = true;
        at.backupLeft = true;
      }
    } else {
      at.step = FileStep::DeleteFile;
      fs.CheckDeletable(place);
    }
    // 5. The converted text takes FILE's name, if FILE did not change during the backup.
    at.step = FileStep::Replace;
    CheckUnchanged(fs, prepared);
    converted.ReplaceOver(place);
  } catch (const FsError& error) {
    if (error.code() == ChangedWhileConverting()) {
      // The backup just made may be the other program's file: it goes, with the scratch file,
      // and is not told of as the unconverted file even where it cannot go.
      at.backupLeft = false;
      if (backupMade) {
        try {
          static_cast<void>(fs.Remove(backup));
        } catch (const FsError&) {
          // Then it stays: another name of a file that exists anyway.
        }
      }
      converted.Discard();
      throw;
    }
    try {
      converted.MoveTo(temp);
      at.tempLeft = true;
    } catch (const FsError&) {
      // The scratch file is removed when the conversion goes.
    }
    throw;
  }
}

void FlushRenames(FileSystem& fs, const FolderRef& folder, const FileHandle& file,
                  const std::string& path) {
  try {
    fs.FlushFolder(folder);
  } catch (const FsError& error) {
    const bool cannotOpen =
        error.op() == FsOp::FlushFolder && (error.code() == std::errc::permission_denied ||
                                            error.code() == std::errc::operation_not_permitted);
    if (!cannotOpen || !fs.FlushFileSystem(file, path)) throw;
  }
}

}  // namespace veltorin
