// The conversion of a batch of files with as few waits for the disk as the rules allow.
#include <algorithm>
#include <optional>
#include <utility>

#include "engine/convert_file.hpp"
#include "engine/prepare.hpp"
#include "engine/replace.hpp"

namespace veltorin {

void ConvertBatch(FileSystem& fs, std::vector<BatchFile>& files) {
  // The prepared conversions stay until the end, each file open and locked; a failed one is
  // marked in its entry and left alone.
  std::vector<std::optional<PreparedConversion>> prepared(files.size());
  auto active = [&](std::size_t i) {
    return prepared[i].has_value() && files[i].outcome.kind != Outcome::Kind::Failed;
  };
  auto fail = [&](std::size_t i, std::exception_ptr failure) {
    files[i].outcome = Outcome::FailedWith(std::move(failure));
  };

  // 1. Every file's text, each written out (its write-back started) while the next one is made.
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      files[i].outcome = Outcome();
      files[i].outcome.kind = Outcome::Kind::Converted;  // until something else is known
      prepared[i] =
          Prepare(fs, *files[i].table, *files[i].prompter, files[i].path, files[i].outcome);
    } catch (...) {
      fail(i, std::current_exception());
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
        if (active(i) && deviceOf[i] == d) fail(i, std::current_exception());
      }
    }
  };

  // 2. The texts flushed, a whole file system at once where it can be.
  for (std::size_t d = 0; d < devices.size(); ++d) flushWhole(d);
  // 3. Each text put in place after its backup (flushed first where step 2 could not).
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!active(i)) continue;
    try {
      ReplaceWithConverted(fs, *files[i].options, *prepared[i], devices[deviceOf[i]].flushedWhole);
      files[i].outcome.bytesOut = prepared[i]->bytesOut;
      files[i].outcome.otherNames = OtherNames(prepared[i]->original);
    } catch (...) {
      fail(i, std::current_exception());
    }
  }

  // 4. The renames flushed, once per file system or once per folder; a file counts as converted
  // only when they are on the disk.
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
    if (flushed->second) fail(i, flushed->second);
  }
}

}  // namespace veltorin
