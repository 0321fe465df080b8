#include "engine/prepare.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/output_buffer.hpp"
#include "engine/scan.hpp"

namespace veltorin {
FileHandle OpenAndLock(FileSystem& fs, const Place& place, std::error_code changed) {
  for (int attempt = 0;; ++attempt) {
    FileHandle input;
    try {
      input = fs.OpenForReading(place);
    } catch (const FsError& error) {
      // A link at the name is never opened: the name was a file when it was looked up.
      if (error.code() != std::errc::too_many_symbolic_link_levels) throw;
      throw FsError(FsOp::Open, error.path(), changed);
    }
    if (fs.LockForConversion(input, place)) return input;
    if (attempt == 2) {
      throw FsError(FsOp::Lock, place.path(),
                    std::make_error_code(std::errc::device_or_resource_busy));
    }
  }
}

std::optional<PreparedConversion> Prepare(FileSystem& fs, const EntityTable* table,
                                          TableChooser* chooser, Prompter& prompter,
                                          const Place& place, const std::string& shownPath,
                                          Outcome& outcome) {
  const std::string path = place.path();
  FileHandle input = OpenAndLock(fs, place, ChangedWhileConverting());
  const struct stat original = fs.Stat(input, path);

  // A buffer no larger than the file needs (its size is a hint: the file may grow meanwhile).
  // A chooser's look at the start comes in the first read, which may be longer than the others.
  const auto expected = static_cast<std::uint64_t>(std::max<off_t>(original.st_size, 0));
  const std::size_t blockSize = std::clamp<std::uint64_t>(expected + 1, kMinBlock, kReadBlock);
  const std::size_t headSize =
      chooser != nullptr ? std::min<std::uint64_t>(expected + 1, chooser->HeadBytes()) : 0;
  const std::size_t capacity = std::max(blockSize, headSize);
  auto block = std::make_unique_for_overwrite<unsigned char[]>(capacity + kReadPadding);
  std::memset(block.get() + capacity, 0, kReadPadding);
  std::optional<AtomicFile> converted;
  std::optional<ReplacementSlots> slots;
  std::optional<Output> output;
  bool found = false;
  bool skip = false;
  Declined declined;
  std::uint64_t plainPrefix = 0;  // bytes read before the first high byte
  std::uint64_t bytesIn = 0;
  bool ended = false;  // the end of the file was read

  try {
    while (!skip && !ended) {
      std::size_t size = 0;
      if (chooser != nullptr) {
        // The whole head, however many reads it takes, then the table for it.
        while (size < headSize && !ended) {
          const std::size_t got =
              fs.Read(input, path, reinterpret_cast<char*>(block.get()) + size, headSize - size);
          ended = got == 0;
          size += got;
        }
        table = chooser->Choose({reinterpret_cast<const char*>(block.get()), size});
        chooser = nullptr;
        if (table == nullptr) {
          outcome = NotChosen{size};
          return std::nullopt;
        }
      } else {
        size = fs.Read(input, path, reinterpret_cast<char*>(block.get()), blockSize);
      }
      if (size == 0) break;
      bytesIn += size;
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
        slots.emplace(*table);
        std::optional<FileError> failure;
        try {
          converted.emplace(fs, place.folder);
          if (plainPrefix > 0) {
            fs.CopyPrefix(input, path, converted->scratch().handle, converted->path(), plainPrefix);
          }
        } catch (const FsError& error) {
          failure = error.error();
        }
        const std::uint64_t left = expected > plainPrefix ? expected - plainPrefix : 0;
        output.emplace(fs, converted ? &converted->scratch() : nullptr,
                       std::clamp<std::uint64_t>(left + left / 4, kMinBlock, kWriteBlock));
        if (failure) output->Fail(std::move(*failure));
        output->Skip(plainPrefix);
        output->Append(reinterpret_cast<const char*>(block.get()), i);
      }
      while (i < size) {
        i = ConvertRun(block.get(), i, size, *slots, *output);
        if (i == size) break;
        const unsigned char byte = block[i];
        if (const std::string* replacement = table->Replacement(byte)) {
          output->Append(replacement->data(), replacement->size());
        } else if (prompter.ConvertAnyway({shownPath, byte, output->length() + 1})) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          const char reference[6] = {'&', '#', 'x', kHex[byte >> 4], kHex[byte & 15], ';'};
          output->Append(reference, sizeof reference);
        } else {
          skip = true;
          declined = Declined{byte, output->length() + 1, 0};
          break;
        }
        ++i;
      }
    }

    if (!found || skip) {
      if (skip) {
        declined.bytesIn = bytesIn;
        outcome = declined;
      } else {
        outcome = NothingFound{bytesIn};
      }
      output.reset();
      return std::nullopt;  // the scratch file, if any, goes with `converted`
    }
    output->Finish();
    if (output->failure()) throw FsError(*output->failure());
    converted->KeepAttributesOf(input, path, original);
    fs.StartFlush(converted->scratch().handle);
  } catch (...) {
    output.reset();  // no write goes on once the scratch file is closed
    throw;
  }
  const std::uint64_t bytesOut = output->length();
  output.reset();
  return PreparedConversion{place,    path,    std::move(input), std::move(*converted),
                            original, bytesIn, bytesOut};
}

}  // namespace veltorin
