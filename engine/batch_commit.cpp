// The conversion of a batch of files with as few waits for the disk as the rules allow.
#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "engine/convert_file.hpp"
#include "engine/prepare.hpp"
#include "engine/replace.hpp"

namespace veltorin {
namespace {

// A whole file system is flushed at once only for at least this many files on it, of at most
// this many bytes each on average.
constexpr std::size_t kWholeFlushFiles = 16;
constexpr std::uint64_t kWholeFlushFileBytes = 1 << 20;

}  // namespace

void ConvertBatch(FileSystem& fs, std::vector<BatchFile>& files) {
  // The prepared conversions stay until the end, each file open and locked; a failed one is
  // marked in its entry and left alone.
  std::vector<std::optional<PreparedConversion>> prepared(files.size());
  auto active = [&](std::size_t i) {
    return prepared[i].has_value() && !std::holds_alternative<Failed>(files[i].outcome);
  };
  // Called inside a catch block.
  auto fail = [&](std::size_t i) { files[i].outcome = FailedConversion(files[i].path); };

  // 1. Every file's text, each written out (its write-back started) while the next one is made.
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      files[i].outcome = Converted{};  // until something else is known
      prepared[i] = Prepare(fs, TextRecipe{files[i].table, files[i].chooser, files[i].page},
                            *files[i].prompter, files[i].place, files[i].path, files[i].outcome);
    } catch (...) {
      fail(i);
    }
  }

  // The file systems of the files to put in place. Flushing one whole (syncfs) pays only for many
  // small files, whose flushes one by one would each wait for the disk; it also waits for every
  // other program's changes there, so a few files, or large ones, are flushed one by one: each
  // text (its write-back started as it was made), then each folder once.
  struct Device {
    dev_t id;
    std::size_t opener;  // the file opened first on it, which the whole flush goes through
    std::size_t files = 0;
    std::uint64_t bytes = 0;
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
    if (found == devices.end()) found = devices.insert(devices.end(), {id, i});
    ++found->files;
    found->bytes += prepared[i]->bytesOut;
  }

  // 2. The texts flushed a whole file system at once where that pays. A failed flush fails every
  // file on it: which of them did not reach the disk is not known.
  for (std::size_t d = 0; d < devices.size(); ++d) {
    Device& device = devices[d];
    if (device.files < kWholeFlushFiles || device.bytes / device.files > kWholeFlushFileBytes) {
      continue;
    }
    try {
      device.flushedWhole =
          fs.FlushFileSystem(prepared[device.opener]->input, prepared[device.opener]->path);
    } catch (...) {
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (active(i) && deviceOf[i] == d) fail(i);
      }
    }
  }
  // 3. Each text put in place after its backup (flushed first where step 2 did not).
  std::vector<bool> replaced(files.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!active(i)) continue;
    try {
      ReplaceWithConverted(fs, *files[i].options, *prepared[i], devices[deviceOf[i]].flushedWhole);
      files[i].outcome = Converted{prepared[i]->bytesIn,
                                   prepared[i]->bytesOut,
                                   OtherNames(prepared[i]->original),
                                   {},
                                   prepared[i]->page};
      replaced[i] = true;
    } catch (...) {
      fail(i);
    }
  }

  // 4. The renames flushed, once per file system or once per folder. A file that was replaced
  // counts as converted whatever the flush says; a failure is kept in its outcome.
  std::vector<std::optional<FileError>> deviceFailure(devices.size());
  for (std::size_t d = 0; d < devices.size(); ++d) {
    if (!devices[d].flushedWhole) continue;
    try {
      static_cast<void>(fs.FlushFileSystem(prepared[devices[d].opener]->input,
                                           prepared[devices[d].opener]->path));
    } catch (...) {
      deviceFailure[d] = CurrentFailure(FsOp::Flush, prepared[devices[d].opener]->path);
    }
  }
  // The folders flushed, each once, and how it went.
  std::vector<std::pair<const Folder*, std::optional<FileError>>> folders;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!replaced[i]) continue;
    if (devices[deviceOf[i]].flushedWhole) {
      std::get<Converted>(files[i].outcome).flushFailure = deviceFailure[deviceOf[i]];
      continue;
    }
    const FolderRef& folder = prepared[i]->place.folder;
    auto flushed = std::find_if(folders.begin(), folders.end(), [&folder](const auto& entry) {
      return entry.first->device() == folder->device() && entry.first->inode() == folder->inode();
    });
    if (flushed == folders.end()) {
      std::optional<FileError> failure;
      try {
        FlushRenames(fs, folder, prepared[i]->input, prepared[i]->path);
      } catch (...) {
        failure = CurrentFailure(FsOp::FlushFolder, prepared[i]->path);
      }
      flushed = folders.insert(folders.end(), {folder.get(), failure});
    }
    std::get<Converted>(files[i].outcome).flushFailure = flushed->second;
  }
}

}  // namespace veltorin
