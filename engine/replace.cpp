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
    fs.Remove(tempPath);
  } catch (const FsError& error) {
    if (error.code() != std::errc::no_such_file_or_directory &&
        error.code() != std::errc::filename_too_long) {
      throw;
    }
  }
}

// Where the file system has no hard links: FILE.BAK becomes a flushed copy of FILE, so FILE
// itself stays in place until the converted text takes its name.
void CopyToBackup(FileSystem& fs, const FileHandle& input, const std::string& path,
                  const std::string& backupPath, const struct stat& original) {
  AtomicFile copy(fs, FolderOf(path));
  fs.CopyPrefix(input, path, copy.scratch().handle, copy.path(),
                static_cast<std::uint64_t>(std::max<off_t>(original.st_size, 0)));
  fs.SetMode(copy.scratch().handle, copy.path(), original.st_mode & 07777);
  copy.FlushAndClose();
  copy.MoveTo(backupPath);
}

}  // namespace

void ReplaceWithConverted(FileSystem& fs, const ConversionOptions& options, const std::string& path,
                          const FileHandle& input, AtomicFile& converted,
                          const struct stat& original, bool flushed) {
  const std::string tempPath = path + ".TMP";
  const std::string backupPath = path + ".BAK";
  // 1. The converted text on the disk, its descriptor closed.
  if (flushed) {
    converted.Close();
  } else {
    converted.FlushAndClose();
  }
  // 2. No earlier FILE.TMP in the way of the one a failure leaves.
  RemoveStaleTemp(fs, tempPath);
  try {
    // 3. The backup, or the check that FILE may be deleted.
    if (options.Backup()) {
      if (fs.FileExists(backupPath)) fs.Delete(backupPath);
      // A second name for the unconverted file, which stays at FILE until the rename below.
      if (!fs.Link(path, backupPath)) CopyToBackup(fs, input, path, backupPath, original);
    } else {
      fs.CheckDeletable(path);
    }
    // 4. The converted text takes FILE's name.
    converted.ReplaceOver(path);
  } catch (const FsError&) {
    try {
      converted.MoveTo(tempPath);
    } catch (const FsError&) {
      // The scratch file is removed when the conversion goes.
    }
    throw;
  }
}

}  // namespace veltorin
