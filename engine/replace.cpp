#include "engine/replace.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace veltorin {
namespace {

// Removes an earlier FILE.TMP (even a link planted there: it is never written through). Where
// FILE's name leaves no room for the suffix there is none; a failure then removes the scratch
// file instead of leaving it as FILE.TMP.
void RemoveStaleTemp(FileSystem& fs, const std::string& tempPath) {
  try {
    static_cast<void>(fs.Remove(tempPath));
  } catch (const FsError& error) {
    if (error.code() != std::errc::filename_too_long) throw;
  }
}

// Where the file system has no hard links: FILE.BAK becomes a flushed copy of FILE, so FILE
// itself stays in place until the converted text takes its name.
void CopyToBackup(FileSystem& fs, const FileHandle& input, const std::string& path,
                  const std::string& backupPath, const struct stat& original) {
  AtomicFile copy(fs, FolderOf(path));
  fs.CopyPrefix(input, path, copy.scratch().handle, copy.path(),
                static_cast<std::uint64_t>(std::max<off_t>(original.st_size, 0)));
  copy.KeepAttributesOf(input, path, original);
  copy.FlushAndClose();
  copy.MoveTo(backupPath);
}

// Fails, changing nothing, unless FILE is still the file that was opened and read to its end.
void CheckUnchanged(FileSystem& fs, const PreparedConversion& prepared) {
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(prepared.original.st_size, 0));
  if (prepared.bytesIn != size || !fs.Unchanged(prepared.input, prepared.path, prepared.original)) {
    throw FsError(FsOp::Stat, prepared.path, ChangedWhileConverting());
  }
}

}  // namespace

void ReplaceWithConverted(FileSystem& fs, const ConversionOptions& options,
                          PreparedConversion& prepared, bool flushed) {
  const std::string& path = prepared.path;
  AtomicFile& converted = prepared.converted;
  const std::string tempPath = path + ".TMP";
  const std::string backupPath = path + ".BAK";
  // 1. The converted text on the disk, its descriptor closed.
  if (flushed) {
    converted.Close();
  } else {
    converted.FlushAndClose();
  }
  // 2. Nothing is touched for a file another program changed meanwhile: the lock keeps out only
  // other conversions.
  try {
    CheckUnchanged(fs, prepared);
  } catch (const FsError&) {
    converted.Discard();
    throw;
  }
  // 3. No earlier FILE.TMP in the way of the one a failure leaves.
  RemoveStaleTemp(fs, tempPath);
  bool backupMade = false;
  try {
    // 4. The backup, or the check that FILE may be deleted.
    if (options.Backup()) {
      if (fs.FileExists(backupPath)) fs.Delete(backupPath);
      // A second name for the unconverted file, which stays at FILE until the rename below.
      if (!fs.Link(path, backupPath)) {
        CopyToBackup(fs, prepared.input, path, backupPath, prepared.original);
      }
      backupMade = true;
    } else {
      fs.CheckDeletable(path);
    }
    // 5. The converted text takes FILE's name, if FILE did not change during the backup.
    CheckUnchanged(fs, prepared);
    converted.ReplaceOver(path);
  } catch (const FsError& error) {
    if (error.code() == ChangedWhileConverting()) {
      // The backup just made may be the other program's file: it goes, with the scratch file.
      if (backupMade) {
        try {
          static_cast<void>(fs.Remove(backupPath));
        } catch (const FsError&) {
          // Then it stays: another name of a file that exists anyway.
        }
      }
      converted.Discard();
      throw;
    }
    try {
      converted.MoveTo(tempPath);
    } catch (const FsError&) {
      // The scratch file is removed when the conversion goes.
    }
    throw;
  }
}

void FlushRenames(FileSystem& fs, const std::string& folder, const FileHandle& file,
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
